#pragma once
// Internal to the POSIX implementation: making a rename last.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace qvt::platform::posix {

// Syncs the folder that holds `path`, so that a rename in it survives a crash (without it,
// the old name's entry, or none, could come back). The new name is in place and whole
// either way: a folder that cannot be synced (a file system that does not sync folders)
// leaves nothing to undo, so this reports nothing.
inline void SyncFolderHolding(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace qvt::platform::posix
