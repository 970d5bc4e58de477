#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/posix/descriptor.h"
#include "platform/posix/posix_object_name.h"
#include "platform/posix/shared_memory_object.h"
#include "platform/single_instance.h"

namespace qvt::platform {
namespace {

using posix::DescriptorOf;
using posix::HandleOf;

constexpr int kClaimTries = 8;

// Whether the name still leads to the object open as `st`: a host that ends its session
// removes the name while it holds the lock, so a lock taken on an object opened just before
// that removal guards nothing any more.
bool NameLeadsTo(const std::string& object, const struct stat& st) {
  struct stat now {};
  const int fd = shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool same = fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  close(fd);
  return same;
}

}  // namespace

InstanceClaim ClaimSingleInstance(std::string_view name, SingleInstance& out) {
  // An object another user made (and may hold locked) is refused. The lock is held on the
  // object the name leads to once it is taken; one whose name went meanwhile is let go and
  // the name opened again.
  const std::string object = posix::ObjectName(name);
  for (int attempt = 0;; ++attempt) {
    struct stat st {};
    const int fd = posix::OpenOwnedObject(object, O_CREAT | O_RDWR, posix::kObjectMode, st);
    if (fd < 0) return InstanceClaim::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return error == EWOULDBLOCK ? InstanceClaim::AlreadyRunning : InstanceClaim::Failed;
    }
    if (NameLeadsTo(object, st)) {
      out.native = HandleOf(fd);
      return InstanceClaim::Acquired;
    }
    close(fd);
    if (attempt + 1 == kClaimTries) {
      errno = EAGAIN;
      return InstanceClaim::Failed;
    }
  }
}

void ReleaseSingleInstance(SingleInstance& guard) {
  if (guard.native == nullptr) return;
  close(DescriptorOf(guard.native));  // closing the last descriptor drops the lock
  guard.native = nullptr;
}

}  // namespace qvt::platform
