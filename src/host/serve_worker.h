#pragma once
// The serve worker: takes one request from the channel window, answers it and records it
// in the profiling window, again and again.

#include <cstdint>
#include <span>
#include <vector>

#include "host/blob_table.h"
#include "core/profile.h"

namespace qvt::host {

// The session's blob table, numbered by the channel window's session; created at first use
// and kept for the life of the process.
BlobTable& SessionBlobs();

// Decodes one request, performs it and returns the finished reply. Never throws: a request
// that fails inside is answered as a miss (open) or a bad request, with a warning.
std::vector<uint8_t> HandleRequest(std::span<const uint8_t> request, profile::RequestTrace& trace,
                                   BlobTable& blobs);

// Places a produced file in the open reply: inline up to kInlineLimit bytes, otherwise in
// a blob section. Records the outcome in the trace. Null bytes are an empty file.
std::vector<uint8_t> RespondWithFile(const std::string& path, const SharedBytes& bytes,
                                     profile::OpenTrace& trace, BlobTable& blobs);

// The worker loop; returns when waiting for requests has failed for good.
void ServeWorker();

}  // namespace qvt::host
