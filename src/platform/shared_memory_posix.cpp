#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/descriptor.h"
#include "platform/posix/posix_object_name.h"
#include "platform/posix/shared_memory_object.h"
#include "platform/shared_memory.h"
#include "platform/threads.h"

namespace qvt::platform {
namespace {

// Closes a descriptor without letting close() overwrite the errno of the failure that is
// being reported.
void CloseKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

bool MapDescriptor(int fd, size_t size, SharedMemory& out, int protection = PROT_READ | PROT_WRITE) {
  void* view = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return false;
  out.view = static_cast<uint8_t*>(view);
  out.size = size;
  out.native = nullptr;  // the mapping holds the object; the descriptor is not kept
  return true;
}

// How long growing an object waits for a peer's lock on it, in steps of a millisecond. The
// lock is only ever held for an fstat and an ftruncate; a peer that holds it longer is stuck
// or hostile, and waiting on it for ever would hang the caller.
constexpr int kLockAttempts = 1000;

bool LockWithinLimit(int fd) {
  for (int attempt = 1;; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (attempt == kLockAttempts) {
      errno = EWOULDBLOCK;
      return false;
    }
    SleepMilliseconds(1);
  }
}

// Makes the object at least `size` bytes long; `st` is its status as opened. Two processes
// may open the same name at once with different sizes; the lock keeps one's ftruncate from
// shrinking what the other has just grown and mapped. Sizes only ever grow, so one already
// large enough needs no lock.
bool GrowToAtLeast(int fd, size_t size, struct stat st) {
  if (static_cast<uint64_t>(st.st_size) >= size) return true;
  if (!LockWithinLimit(fd)) return false;
  bool ok = fstat(fd, &st) == 0;
  if (ok && static_cast<uint64_t>(st.st_size) < size) {
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  }
  const int saved = errno;
  flock(fd, LOCK_UN);
  errno = saved;
  return ok;
}

// Opens an existing object and maps all of it.
bool OpenWhole(std::string_view name, int access, int protection, SharedMemory& out) {
  struct stat st {};
  const int fd = posix::OpenOwnedObject(posix::ObjectName(name), access, 0, st);
  if (fd < 0) return false;
  bool ok = true;
  if (st.st_size <= 0) {
    errno = EINVAL;  // nothing to map
    ok = false;
  }
  ok = ok && MapDescriptor(fd, static_cast<size_t>(st.st_size), out, protection);
  CloseKeepingErrno(fd);
  return ok;
}

}  // namespace

bool OpenOrCreateSharedMemory(std::string_view name, size_t size, SharedMemory& out) {
  if (size == 0) {
    errno = EINVAL;
    return false;
  }
  struct stat st {};
  const int fd =
      posix::OpenOwnedObject(posix::ObjectName(name), O_CREAT | O_RDWR, posix::kObjectMode, st);
  if (fd < 0) return false;
  const bool ok = GrowToAtLeast(fd, size, st) && MapDescriptor(fd, size, out);
  CloseKeepingErrno(fd);
  return ok;
}

bool CreateSharedMemoryExclusive(std::string_view name, size_t size, SharedMemory& out,
                                 std::span<const uint8_t> contents) {
  if (size == 0 || contents.size() > size) {
    errno = EINVAL;
    return false;
  }
  const std::string object = posix::ObjectName(name);
  int fd = shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, posix::kObjectMode);
  if (fd < 0 && errno == EEXIST) {
    // A name outlives a process that died before removing it; such a leftover is stale.
    shm_unlink(object.c_str());
    fd = shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, posix::kObjectMode);
  }
  if (fd < 0) return false;
  // O_EXCL made the object, so the owner check should hold; it is kept for the odd system
  // where creation does not give the caller's identity and mode. The descriptor is fresh, at
  // offset 0, so the contents land at the start.
  struct stat st {};
  const bool ok = posix::IsOwnedObject(fd, st) && ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                  posix::WriteAll(fd, contents.data(), contents.size()) &&
                  MapDescriptor(fd, size, out);
  if (!ok) {
    const int saved = errno;
    shm_unlink(object.c_str());  // this call made the name; do not leave it half-built
    errno = saved;
  }
  CloseKeepingErrno(fd);
  return ok;
}

bool OpenSharedMemory(std::string_view name, SharedMemory& out) {
  return OpenWhole(name, O_RDWR, PROT_READ | PROT_WRITE, out);
}

bool OpenSharedMemoryReadOnly(std::string_view name, SharedMemory& out) {
  return OpenWhole(name, O_RDONLY, PROT_READ, out);
}

void CloseSharedMemory(SharedMemory& memory) {
  if (memory.view != nullptr) munmap(memory.view, memory.size);
  memory = SharedMemory{};
}

bool RenameSharedName(std::string_view from, std::string_view to) {
  // Objects "/X" are the files "X" of the shared-memory folder, where a rename within the
  // folder keeps the file and its pages.
  const std::string folder = "/dev/shm";
  const std::string source = folder + posix::ObjectName(from);
  const std::string target = folder + posix::ObjectName(to);
  return renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

bool UnlinkSharedName(std::string_view name) {
  return shm_unlink(posix::ObjectName(name).c_str()) == 0;
}

}  // namespace qvt::platform
