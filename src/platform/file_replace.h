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
// that exists is never reused). A target that exists must be one the process could open for
// writing (Failed otherwise, with nothing created): the rename would need only the folder's
// permission, and so would replace a read-only file or another owner's. The new file gets
// the target's permission bits (never its set-user, set-group or sticky bit), and its owner
// and group as far as the process may give them (root: always); a new target gets the
// defaults a created file gets. When the target is a link to a regular file, the file it
// leads to is replaced and the link stays; a file of several hard links is replaced under
// the one name, its other names keep the old bytes. NotAFile, with nothing created, when
// the target exists but is no regular file (a device, a pipe, a folder): such a target is
// written in place.
// Thread-safe. On Failed, nothing is left and LastErrorCode is the errno of the step that
// failed: resolving the links, the access check, the create or giving the permission bits
// (EACCES, EPERM, EROFS, ENOENT: no such folder, ...).
ReplaceStart BeginReplace(std::string_view target, FileReplacement& out);

// Writes the bytes at the end of the temporary file. False when not all of them were
// written.
// Not while another thread uses the same replacement. On false, LastErrorCode: write's
// errno (ENOSPC, EFBIG past the file-size limit, EIO), EINVAL (nothing begun).
bool WriteReplacement(FileReplacement& replacement, std::span<const uint8_t> bytes);

// Starts writing what the temporary file holds so far to the disk, without waiting for it,
// whichever handle wrote it: the commit's sync then finds little left to write. Errors are
// the commit's to report.
// Not while another thread uses the same replacement.
void StartWriteback(const FileReplacement& replacement);

// Syncs and closes the temporary file and gives it the target's name, then syncs the
// folder, so that after a crash the name holds the old bytes or all of the new ones. On
// false the temporary file has been removed and the target is as it was.
// Not while another thread uses the same replacement. On false, LastErrorCode: fsync's,
// close's or rename's errno, EINVAL (nothing begun).
bool CommitReplace(FileReplacement& replacement);

// Closes and removes the temporary file; the target stays as it was. Safe on a replacement
// never begun or already ended.
// Not while another thread uses the same replacement. Cannot fail, and leaves LastErrorCode
// as it found it (the failure that led to the abandon).
void AbandonReplace(FileReplacement& replacement);

}  // namespace qvt::platform
