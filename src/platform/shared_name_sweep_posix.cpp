#include "platform/shared_name_sweep.h"

#include <dirent.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "platform/posix/posix_object_name.h"

namespace qvt::platform {

size_t UnlinkSharedNamesWithPrefix(std::string_view prefix) {
  // Objects "/X" are the entries "X" of the shared-memory folder.
  const std::string wanted = posix::ObjectName(prefix).substr(1);
  if (wanted.empty()) return 0;  // never every name of the machine
  std::vector<std::string> found;
  if (DIR* folder = opendir("/dev/shm")) {
    while (const dirent* entry = readdir(folder)) {
      const std::string_view name(entry->d_name);
      if (name.starts_with(wanted)) found.emplace_back(name);
    }
    closedir(folder);
  }
  size_t removed = 0;
  for (const std::string& name : found) {
    if (shm_unlink(("/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace qvt::platform
