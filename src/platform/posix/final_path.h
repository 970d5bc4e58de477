#pragma once
// Internal to the POSIX implementation: where a path leads once its links are followed, so
// that an output given through a link replaces what the link leads to and the link stays.

#include <limits.h>
#include <stdlib.h>

#include <string>

namespace qvt::platform::posix {

// The path of an existing file with every link followed. False (errno set) when it cannot be
// named, as for a link to a file that has no name any more (a "/proc/self/fd" link to a
// removed file): replacing the path itself would then replace the link.
inline bool FinalPath(const std::string& path, std::string& resolved) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  resolved = buffer;
  return true;
}

}  // namespace qvt::platform::posix
