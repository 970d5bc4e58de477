#pragma once
// Internal to the POSIX implementation: opening a shared-memory object only when it belongs
// to this user alone.
//
// /dev/shm is shared by every local user. Anyone could make a session's name first, with
// access for all, and then read or forge what passes through it, or hold its locks; an object
// of another owner, or one that group or others may use, is therefore never used.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qvt::platform::posix {

// Reads the status of an open object into `st` and checks that this user alone may use it.
// False with errno set (EACCES when the check fails).
inline bool IsOwnedObject(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0) return false;
  if (st.st_uid == geteuid() && (st.st_mode & 077) == 0) return true;
  errno = EACCES;
  return false;
}

// shm_open(object, flags | O_CLOEXEC, mode), then IsOwnedObject. The descriptor, or -1 with
// errno set.
inline int OpenOwnedObject(const std::string& object, int flags, unsigned mode, struct stat& st) {
  const int fd = shm_open(object.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0 || IsOwnedObject(fd, st)) return fd;
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

}  // namespace qvt::platform::posix
