#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/files.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/final_path.h"
#include "platform/posix/sync_folder.h"

namespace qvt::platform {
namespace {

constexpr int kNameTries = 100;

using posix::DescriptorOf;
using posix::FinalPath;
using posix::HandleOf;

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

// False when the process may not give that owner and group.
bool ChangeOwner(int fd, uid_t owner, gid_t group) { return fchown(fd, owner, group) == 0; }

// Gives the temporary file the old file's owner and group as far as the process may (root
// any; another user only a group of its own), then the old file's permission bits, which
// the umask narrowed at the create. The set-user, set-group and sticky bits are never carried
// over to new bytes. The owner goes first: a change of owner may clear mode bits. False when
// the bits could not be given (errno set): the new file would not stand for the old one.
bool TakeOverOwnerAndMode(int fd, const struct stat& old) {
  struct stat made {};
  if (fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
    if (!ChangeOwner(fd, old.st_uid, old.st_gid)) ChangeOwner(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return fchmod(fd, old.st_mode & 0777) == 0;
}

}  // namespace

ReplaceStart BeginReplace(std::string_view target, FileReplacement& out) {
  std::string path = NativePath(target);
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) return ReplaceStart::NotAFile;
    if (!FinalPath(path, path)) return ReplaceStart::Failed;
    // Only a file the user could write in place is replaced: the rename needs no more than
    // the folder's permission, and would otherwise replace a read-only file or another
    // owner's.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return ReplaceStart::Failed;
  } else if (lstat(path.c_str(), &st) == 0) {
    return ReplaceStart::NotAFile;  // a link that leads nowhere yet: written through, in place
  }
  std::string name;
  // A new target gets the defaults of any created file (0666 narrowed by the umask).
  const int fd = CreateExclusive(path, exists ? S_IRUSR | S_IWUSR : 0666, name);
  if (fd < 0) return ReplaceStart::Failed;
  if (exists && !TakeOverOwnerAndMode(fd, st)) {
    const int error = errno;
    close(fd);
    unlink(name.c_str());
    errno = error;
    return ReplaceStart::Failed;
  }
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

void StartWriteback(const FileReplacement& replacement) {
  if (replacement.native == nullptr) return;
  const int error = errno;
  sync_file_range(DescriptorOf(replacement.native), 0, 0, SYNC_FILE_RANGE_WRITE);
  errno = error;
}

bool CommitReplace(FileReplacement& replacement) {
  if (replacement.native == nullptr) {
    errno = EINVAL;
    return false;
  }
  const int fd = DescriptorOf(replacement.native);
  replacement.native = nullptr;
  // The bytes reach the disk before the name does: file systems that do not order data
  // before a rename could otherwise show an empty or partial file after a crash.
  int error = 0;
  if (fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(replacement.tempPath.c_str(), replacement.targetPath.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(replacement.tempPath.c_str());
    replacement.tempPath.clear();
    errno = error;
    return false;
  }
  replacement.tempPath.clear();
  posix::SyncFolderHolding(replacement.targetPath);
  return true;
}

void AbandonReplace(FileReplacement& replacement) {
  const int error = errno;  // the failure that led here stays the one to report
  if (replacement.native != nullptr) close(DescriptorOf(replacement.native));
  replacement.native = nullptr;
  if (!replacement.tempPath.empty()) unlink(replacement.tempPath.c_str());
  replacement.tempPath.clear();
  errno = error;
}

}  // namespace qvt::platform
