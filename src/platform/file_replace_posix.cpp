#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/files.h"
#include "platform/posix/descriptor.h"

namespace qvt::platform {
namespace {

constexpr int kNameTries = 100;

using posix::DescriptorOf;
using posix::HandleOf;

// The file a path leads to, links followed; the path itself when it cannot be resolved.
std::string FinalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// A name beside the target: "<target>.<pid>.<n>.tmp", or a short one in the same folder
// when that would be too long a name.
std::string TempName(const std::string& target, uint32_t serial, bool shortForm) {
  const std::string suffix = "." + std::to_string(getpid()) + "." + std::to_string(serial) + ".tmp";
  if (!shortForm) return target + suffix;
  const size_t cut = target.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  return folder + ".QuorvantisHost" + suffix;
}

int CreateExclusive(const std::string& target, mode_t mode, std::string& name) {
  static std::atomic<uint32_t> serial{0};
  bool shortForm = false;
  for (int i = 0; i < kNameTries; ++i) {
    name = TempName(target, serial.fetch_add(1), shortForm);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == ENAMETOOLONG && !shortForm) {
      shortForm = true;
      continue;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;  // errno: EEXIST
}

}  // namespace

ReplaceStart BeginReplace(std::string_view target, FileReplacement& out) {
  std::string path = NativePath(target);
  mode_t mode = 0666;  // narrowed by the umask, as for any created file
  bool keepMode = false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return ReplaceStart::NotAFile;
    path = FinalPath(path);
    mode = st.st_mode & 07777;
    keepMode = true;
  } else if (lstat(path.c_str(), &st) == 0) {
    return ReplaceStart::NotAFile;  // a link that leads nowhere yet: written through, in place
  }
  std::string name;
  const int fd = CreateExclusive(path, mode, name);
  if (fd < 0) return ReplaceStart::Failed;
  // The umask narrowed the bits at the create; the old file's bits are what a user expects.
  if (keepMode) fchmod(fd, mode);
  out.tempPath = std::move(name);
  out.targetPath = std::move(path);
  out.native = HandleOf(fd);
  return ReplaceStart::Started;
}

bool WriteReplacement(FileReplacement& replacement, std::span<const uint8_t> bytes) {
  if (replacement.native == nullptr) {
    errno = EINVAL;
    return false;
  }
  return posix::WriteAll(DescriptorOf(replacement.native), bytes.data(), bytes.size());
}

bool CommitReplace(FileReplacement& replacement) {
  if (replacement.native == nullptr) {
    errno = EINVAL;
    return false;
  }
  const int fd = DescriptorOf(replacement.native);
  replacement.native = nullptr;
  if (close(fd) != 0 || rename(replacement.tempPath.c_str(), replacement.targetPath.c_str()) != 0) {
    const int error = errno;
    unlink(replacement.tempPath.c_str());
    replacement.tempPath.clear();
    errno = error;
    return false;
  }
  replacement.tempPath.clear();
  return true;
}

void AbandonReplace(FileReplacement& replacement) {
  if (replacement.native != nullptr) close(DescriptorOf(replacement.native));
  replacement.native = nullptr;
  if (!replacement.tempPath.empty()) unlink(replacement.tempPath.c_str());
  replacement.tempPath.clear();
}

}  // namespace qvt::platform
