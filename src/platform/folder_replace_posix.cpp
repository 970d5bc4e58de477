#include "platform/folder_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/files.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/final_path.h"
#include "platform/posix/sync_folder.h"

namespace qvt::platform {
namespace {

constexpr int kNameTries = 100;
// The longest ending a temporary folder's name adds to the target's: ".<pid>.<serial>.tmp".
constexpr size_t kLongestTempEnding = 1 + 10 + 1 + 10 + 4;

// True when `path` names a folder without entries.
bool IsEmptyFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && std::filesystem::is_empty(path, error) && !error;
}

// The folder `path` and its missing parents below `base` (which exists).
bool MakeParents(const std::string& base, std::string_view relative) {
  std::string path = base;
  for (size_t at = 0; (at = relative.find('/', at)) != std::string_view::npos; ++at) {
    path = base + "/" + std::string(relative.substr(0, at));
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Makes every file and folder below `folder` (and the folder itself) durable, one by one:
// only what this replacement wrote is waited for, not the rest of the file system. Their
// data went to the disk while they were written (WriteFolderFile), so this mostly confirms.
bool SyncTree(const std::string& folder) {
  const auto sync = [](const std::string& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
  };
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const bool isFolder = it->is_directory(error);
    if (!sync(it->path().string(), isFolder ? O_DIRECTORY : 0)) return false;
  }
  if (error) {
    errno = error.value();
    return false;
  }
  return sync(folder, O_DIRECTORY);
}

}  // namespace

FolderStart BeginFolderReplace(std::string_view target, FolderReplacement& out) {
  std::string path = NativePath(target);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  mode_t mode = 0777;  // narrowed by the umask, as for any created folder
  struct stat st {};
  // As for files, a link is followed: the folder it leads to is replaced and the link stays.
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && lstat(path.c_str(), &st) == 0) {
    errno = ENOTDIR;  // a link that leads nowhere
    return FolderStart::NotEmpty;
  }
  if (exists && !IsEmptyFolder(path)) {
    errno = S_ISDIR(st.st_mode) ? ENOTEMPTY : ENOTDIR;
    return FolderStart::NotEmpty;
  }
  if (exists && !posix::FinalPath(path, path)) return FolderStart::Failed;
  // As for files: only a folder the user could write into is replaced.
  if (exists && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return FolderStart::Failed;
  if (exists) mode = st.st_mode & 0777;
  static std::atomic<uint32_t> serial{0};
  std::string name;
  for (int i = 0; i < kNameTries; ++i) {
    name = path + "." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1)) + ".tmp";
    if (mkdir(name.c_str(), mode) == 0) break;
    if (errno != EEXIST || i + 1 == kNameTries) return FolderStart::Failed;
  }
  if (exists) {
    // The old folder's owner and group as far as the process may give them (root: always),
    // then its permission bits, which the umask narrowed at the create (never the set-user,
    // set-group or sticky bit); the owner goes first, as a change of owner may clear bits.
    if (chown(name.c_str(), st.st_uid, st.st_gid) != 0) chown(name.c_str(), static_cast<uid_t>(-1), st.st_gid);
    if (chmod(name.c_str(), mode) != 0) {
      const int error = errno;
      rmdir(name.c_str());
      errno = error;
      return FolderStart::Failed;
    }
  }
  out.tempPath = std::move(name);
  out.targetPath = std::move(path);
  return FolderStart::Started;
}

bool FolderTakesPath(const FolderReplacement& replacement, std::string_view relative) {
  if (replacement.targetPath.size() + kLongestTempEnding + 1 + relative.size() >= PATH_MAX) return false;
  for (size_t start = 0; start <= relative.size();) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

bool WriteFolderFile(const FolderReplacement& replacement, std::string_view relative,
                     std::span<const uint8_t> bytes) {
  if (replacement.tempPath.empty() || !MakeParents(replacement.tempPath, relative)) return false;
  const std::string path = replacement.tempPath + "/" + std::string(relative);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = posix::WriteAll(fd, bytes.data(), bytes.size());
  const int error = errno;
  // The data starts for the disk now, while later files are made; the commit waits for it.
  if (written) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const bool closed = close(fd) == 0;
  if (!written) errno = error;
  return written && closed;
}

bool CommitFolderReplace(FolderReplacement& replacement) {
  if (replacement.tempPath.empty()) {
    errno = EINVAL;
    return false;
  }
  if (!SyncTree(replacement.tempPath) ||
      rename(replacement.tempPath.c_str(), replacement.targetPath.c_str()) != 0) {
    const int error = errno;
    AbandonFolderReplace(replacement);
    errno = error;
    return false;
  }
  replacement.tempPath.clear();
  posix::SyncFolderHolding(replacement.targetPath);
  return true;
}

void AbandonFolderReplace(FolderReplacement& replacement) {
  if (replacement.tempPath.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(replacement.tempPath, ignored);
  replacement.tempPath.clear();
}

}  // namespace qvt::platform
