#pragma once
// Internal to the POSIX implementation: file descriptors behind the platform headers' opaque
// handles, and writing a whole buffer to one.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace qvt::platform::posix {

// A descriptor is carried in a handle as descriptor + 1, so that an empty handle is never
// descriptor 0.
inline void* HandleOf(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1); }
inline int DescriptorOf(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1); }

// Writes every byte, going on after short writes and interruptions. False, with errno set
// (EIO for a write that took nothing), when not all of them were written.
inline bool WriteAll(int fd, const void* bytes, size_t count) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = write(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qvt::platform::posix
