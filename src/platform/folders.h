#pragma once
// Folder services for game data: case-insensitive resolution of paths below a root, sorted
// folder listings, and opening regular files only.
//
// Game paths arrive in any letter case with "\" separators, as on the client's own
// (case-insensitive) file system. Below a given base folder, each component is matched
// case-insensitively (ASCII folding) against the folder's entries. Listings used for the
// match are cached per folder and revalidated by the folder's modification time, so a
// repeated look-up costs one status query per component instead of a directory read. The
// cache is process-wide and thread-safe.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::platform {

// Resolves `relative` ("\" or "/" separated, any letter case) below `base` (used as given).
// On success `resolved` is the existing entry's path in native form and spelled as on disk,
// and the result is true. When an entry matches exactly in case, it is taken; otherwise
// among names equal but for case the first in raw byte order wins. Empty components (doubled
// separators) are ignored. The components "." and ".." are matched only literally, like any
// other name; callers that must stay below `base` reject such names themselves.
// Thread-safe. On false, LastErrorCode: ENOENT (nothing matches), ENOTDIR (a component on the
// way is no folder), EINVAL (a NUL byte in `relative`), else the errno of a failed read.
bool ResolveNoCase(std::string_view base, std::string_view relative, std::string& resolved);

// FileAttributes (platform/files.h) of `relative` resolved below `base`;
// kInvalidAttributes when nothing matches.
// Thread-safe. On kInvalidAttributes, LastErrorCode as for ResolveNoCase or FileAttributes.
uint32_t FileAttributesNoCase(std::string_view base, std::string_view relative);

struct FolderEntry {
  std::string name;        // as spelled on disk
  bool isFolder = false;   // a folder, or a symbolic link to one
  bool isLink = false;     // the entry itself is a symbolic link
  bool isRegular = false;  // a regular file, or a symbolic link to one
};

// Lists a folder's entries without "." and "..", sorted case-insensitively (ASCII), names
// equal but for case in raw byte order. False when the folder cannot be listed.
// Thread-safe. On false, LastErrorCode is opendir's errno; entries whose status cannot be
// read are left out.
bool ListFolder(std::string_view path, std::vector<FolderEntry>& entries);

// Opens a regular file (following symbolic links) for binary reading, positioned at its
// start, and reports its size. Folders, devices, pipes and sockets are not opened: on this
// platform a folder would otherwise open as a stream of absurd size, and opening a named pipe
// could wait for a writer forever. Null on failure.
// Thread-safe. On null, LastErrorCode: EISDIR (a folder), EINVAL (another kind of entry),
// else the errno of open, fstat or fdopen.
std::FILE* OpenRegularFile(std::string_view path, uint64_t& size);

// True when `path` names a regular file (following symbolic links).
// Thread-safe. On false, LastErrorCode: stat's errno, or unchanged when the entry exists
// but is no regular file.
bool IsRegularFile(std::string_view path);

// Moves a stream to an absolute 64-bit offset. False on failure.
// Not while another thread uses the same stream. On false, LastErrorCode: EINVAL (offset
// above 2^63 - 1), else fseeko's errno.
bool SeekFile(std::FILE* file, uint64_t offset);

}  // namespace qvt::platform
