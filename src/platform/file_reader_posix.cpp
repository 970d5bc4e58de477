#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.h"

namespace qvt::platform {

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::Open(std::string_view path) {
  if (fd_ >= 0) {
    errno = EINVAL;
    return false;
  }
  // Non-blocking, so that a named pipe cannot stall the open; regular files read the same.
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileReader::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX) - count) {
    errno = EINVAL;
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = pread(fd_, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENODATA;
      return false;
    }
    bytes += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qvt::platform
