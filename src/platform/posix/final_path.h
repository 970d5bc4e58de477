#pragma once
// Internal to the POSIX implementation: where a path leads once its links are followed, so
// that an output given through a link replaces what the link leads to and the link stays.

#include <limits.h>
#include <stdlib.h>

#include <string>

namespace qvt::platform::posix {

// The path with every link followed; the path itself when it cannot be resolved.
inline std::string FinalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace qvt::platform::posix
