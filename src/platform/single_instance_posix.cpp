#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/posix/posix_object_name.h"
#include "platform/posix/shared_memory_object.h"
#include "platform/single_instance.h"

namespace qvt::platform {
namespace {

// The descriptor is carried in the handle as descriptor + 1, so that an empty handle is
// never descriptor 0.
void* HandleOf(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1); }
int DescriptorOf(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1); }

}  // namespace

InstanceClaim ClaimSingleInstance(std::string_view name, SingleInstance& out) {
  // The name is never removed: a process that opened the old object before a removal could
  // then lock it while a newcomer locks a fresh object of the same name. An object another
  // user made (and may hold locked) is refused.
  struct stat st {};
  const int fd =
      posix::OpenOwnedObject(posix::ObjectName(name), O_CREAT | O_RDWR, posix::kObjectMode, st);
  if (fd < 0) return InstanceClaim::Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? InstanceClaim::AlreadyRunning : InstanceClaim::Failed;
  }
  out.native = HandleOf(fd);
  return InstanceClaim::Acquired;
}

void ReleaseSingleInstance(SingleInstance& guard) {
  if (guard.native == nullptr) return;
  close(DescriptorOf(guard.native));  // closing the last descriptor drops the lock
  guard.native = nullptr;
}

}  // namespace qvt::platform
