#include "platform/shared_append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.h"
#include "platform/posix/descriptor.h"

namespace qvt::platform {
namespace {

using posix::DescriptorOf;
using posix::HandleOf;

bool LockWhole(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however long it grows
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

AppendOpen OpenSharedAppendFile(std::string_view path, SharedAppendFile& out) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return AppendOpen::Failed;
  AppendOpen result = AppendOpen::Joined;
  if (LockWhole(fd, F_WRLCK, /*wait=*/false)) {
    // Nobody else holds it: empty it, then let later openers in as fellow writers.
    if (ftruncate(fd, 0) == 0) result = AppendOpen::Emptied;
    LockWhole(fd, F_RDLCK, /*wait=*/false);  // a downgrade of our own lock: never refused
  } else if (errno == EAGAIN || errno == EACCES) {
    // Held elsewhere. Wait out an opener that is emptying it right now (it holds the
    // exclusive lock only for that), then hold it beside the others.
    LockWhole(fd, F_RDLCK, /*wait=*/true);
  } else if (ftruncate(fd, 0) == 0) {
    result = AppendOpen::Emptied;  // no locks on this file system: as when alone
  }
  out.native = HandleOf(fd);
  return result;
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
