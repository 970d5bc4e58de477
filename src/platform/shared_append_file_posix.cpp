#include "platform/shared_append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/posix/descriptor.h"
#include "platform/threads.h"

namespace qvt::platform {
namespace {

using posix::DescriptorOf;
using posix::HandleOf;

// The longest wait for another opener that is emptying the file. It holds the exclusive
// lock only for the cut; one that holds it longer (a stopped process) is not waited for.
constexpr auto kEmptierWait = std::chrono::seconds(1);

// Takes, changes or drops this description's lock on the whole file, however long it grows.
// False with errno: EAGAIN or EACCES when another description's lock is in the way, anything
// else when the file system has no such locks.
bool SetWholeLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool HeldElsewhere() { return errno == EAGAIN || errno == EACCES; }

// Holds a shared lock on the open file, emptying it first when nobody else holds one. The
// exclusive lock that shows nobody else holds the file becomes the shared one in one step, so
// no other opener can empty it in between. Without a lock the file is never emptied: its
// lines may be another running process's.
AppendOpen HoldShared(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kEmptierWait;
  for (;;) {
    if (SetWholeLock(fd, F_WRLCK)) {
      const bool emptied = ftruncate(fd, 0) == 0;
      if (SetWholeLock(fd, F_RDLCK)) return emptied ? AppendOpen::Emptied : AppendOpen::Joined;
      // Never kept exclusive: that would lock every later opener out. Should even the
      // release fail, later openers stop waiting for it after kEmptierWait.
      SetWholeLock(fd, F_UNLCK);
      return AppendOpen::Unheld;
    }
    if (!HeldElsewhere()) return AppendOpen::Unheld;
    if (SetWholeLock(fd, F_RDLCK)) return AppendOpen::Joined;
    if (!HeldElsewhere() || std::chrono::steady_clock::now() >= deadline) return AppendOpen::Unheld;
    SleepMilliseconds(1);  // another opener is emptying it right now
  }
}

}  // namespace

AppendOpen OpenSharedAppendFile(std::string_view path, SharedAppendFile& out) {
  const std::string native = NativePath(path);
  // Read access too: a shared lock is refused on a description that may not read.
  int fd = open(native.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    out.native = HandleOf(fd);
    return HoldShared(fd);
  }
  if (errno != EACCES) return AppendOpen::Failed;
  // A file this process may write but not read: appended to without a lock.
  fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    errno = EACCES;  // the first refusal is the one that counts
    return AppendOpen::Failed;
  }
  out.native = HandleOf(fd);
  return AppendOpen::Unheld;
}

bool AppendToSharedFile(SharedAppendFile& file, const void* bytes, size_t count) {
  if (file.native == nullptr) {
    errno = EINVAL;
    return false;
  }
  return posix::WriteAll(DescriptorOf(file.native), bytes, count);
}

void CloseSharedAppendFile(SharedAppendFile& file) {
  if (file.native == nullptr) return;
  close(DescriptorOf(file.native));
  file.native = nullptr;
}

}  // namespace qvt::platform
