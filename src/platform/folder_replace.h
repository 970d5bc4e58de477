#pragma once
// Building a folder tree that takes its name only once it is complete: the files go into a
// new temporary folder beside the target, which is renamed to the target at the end. A
// failure part-way (a full disk, a file-size limit) or an abandoned build leaves the target
// as it was and no temporary folder.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvt::platform {

struct FolderReplacement {
  std::string tempPath;    // the temporary folder while it exists
  std::string targetPath;  // the folder it becomes
};

enum class FolderStart { Started, NotEmpty, Failed };

// Begins building `target`: creates a new temporary folder beside it, exclusively. A target
// that is a link stands for the folder it leads to, which is replaced while the link stays,
// as for files. An empty folder already there must be one the user could write into (Failed
// otherwise); the new
// folder gets its permission bits (never the set-user, set-group or sticky bit) and its owner
// and group as far as the process may give them (root: always). A new target gets the
// defaults a created folder gets. NotEmpty, with nothing created, when the target exists and
// is not an empty folder (a file, a folder with entries, a link that leads nowhere).
// Thread-safe. On NotEmpty, LastErrorCode is ENOTEMPTY (a folder with entries) or ENOTDIR (no
// folder). On Failed, nothing is left and LastErrorCode is the errno of the step that failed:
// resolving the links, the access check, the create or giving the permission bits (ENOENT:
// no such parent folder, EACCES, ...).
FolderStart BeginFolderReplace(std::string_view target, FolderReplacement& out);

// Whether the file system can hold a file at `relative` ("/" separators) below the temporary
// folder: no part of it longer than a file name may be, the whole path no longer than a path
// may be. Decided by the target's name and `relative` alone (not by the temporary name), so
// the same for every build of one target.
// Thread-safe; cannot fail.
bool FolderTakesPath(const FolderReplacement& replacement, std::string_view relative);

// Writes one file at `relative` ("/" separators, no "." or ".." components) below the
// temporary folder, creating its missing parent folders. False when the file exists already
// or not every byte was written.
// Not while another thread uses the same replacement. On false, LastErrorCode: the errno of
// the failing create or write (EEXIST, ENOSPC, EFBIG past the file-size limit, ...).
bool WriteFolderFile(const FolderReplacement& replacement, std::string_view relative,
                     std::span<const uint8_t> bytes);

// Makes every file and folder written durable (each synced; the rest of the file system is
// not waited for), then gives the temporary folder the target's name (an empty folder there
// is replaced). On false the temporary folder has been removed and the
// target is as it was.
// Not while another thread uses the same replacement. On false, LastErrorCode: the sync's or
// rename's errno (ENOTEMPTY: the target gained entries meanwhile).
bool CommitFolderReplace(FolderReplacement& replacement);

// Removes the temporary folder with everything in it; the target stays as it was. Safe on a
// replacement never begun or already ended.
// Not while another thread uses the same replacement. Cannot fail.
void AbandonFolderReplace(FolderReplacement& replacement);

}  // namespace qvt::platform
