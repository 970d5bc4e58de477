#pragma once
// The skeleton of a modern model lives in a sibling ".skel" file: chunked records (four
// letters in reading order, u32 size, payload) of which "SKS1" holds the global loops,
// sequences and sequence lookup, "SKB1" the bones and key-bone lookup, and "SKA1" the
// attachments and attachment lookup, each payload a run of (count, offset) pairs counting from
// the payload's first byte followed by the arrays.

#include <cstdint>
#include <span>
#include <vector>

namespace qvt::modern::assets::m2::skel {

// Appends each skeleton record the image lacks (its sequence, bone or attachment count is 0)
// to the end of the MD20 image, unchanged and unaligned, and points the header at it. The
// track arrays nested in merged bones and attachments are rebased to count from the image's
// start, for the sequences whose keys lie in the model. A record whose arrays do not all lie
// inside its payload is skipped. True when anything was merged.
bool Merge(std::span<const uint8_t> skel, std::vector<uint8_t>& md20);

}  // namespace qvt::modern::assets::m2::skel
