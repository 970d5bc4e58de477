#pragma once
// Replacing a file whole: the new content goes to a temporary file beside the target, which
// takes the target's name only once it is complete and closed. A write that fails part-way
// (a full disk, a file-size limit) leaves the old file as it was.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvt::platform {

// One replacement in progress. `tempPath` is the temporary file's path while it exists.
struct FileReplacement {
  std::string tempPath;
  std::string targetPath;  // the file that is replaced: a link's final target
  void* native = nullptr;  // the platform's handle of the open temporary file
};

enum class ReplaceStart { Started, NotAFile, Failed };

// Begins replacing `target`: creates a new temporary file beside it, exclusively (a name
// that exists is never reused), with the target's permission bits (a new target's: the
// defaults a created file gets). When the target is a link to a regular file, the file it
// leads to is replaced and the link stays. NotAFile, with nothing created, when the target
// exists but is no regular file (a device, a pipe, a folder): such a target is written in
// place.
// Thread-safe. On Failed, LastErrorCode is the create's errno (ENOENT: no such folder,
// EACCES, ...).
ReplaceStart BeginReplace(std::string_view target, FileReplacement& out);

// Writes the bytes at the end of the temporary file. False when not all of them were
// written.
// Not while another thread uses the same replacement. On false, LastErrorCode: write's
// errno (ENOSPC, EFBIG past the file-size limit, EIO), EINVAL (nothing begun).
bool WriteReplacement(FileReplacement& replacement, std::span<const uint8_t> bytes);

// Closes the temporary file and gives it the target's name. On false the temporary file
// has been removed and the target is as it was.
// Not while another thread uses the same replacement. On false, LastErrorCode: close's or
// rename's errno, EINVAL (nothing begun).
bool CommitReplace(FileReplacement& replacement);

// Closes and removes the temporary file; the target stays as it was. Safe on a replacement
// never begun or already ended.
// Not while another thread uses the same replacement. Cannot fail.
void AbandonReplace(FileReplacement& replacement);

}  // namespace qvt::platform
