/*
 * Reads regular files with pread at absolute offsets, so concurrent reads share no file position.
 * Open refuses any file that is not regular, using fstat, and records its size once. ReadAt and
 * ReadInto both rely on ReadFully, which keeps reading until the count is met. ReadWholeFile reads
 * the recorded size into a temporary vector and moves it out only on success.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/files.h"

namespace qvt::platform {
namespace {

// Reads at `offset` until `count` bytes have come, the file ends (errno ENODATA) or a read
// fails (pread's errno); returns how many came.
size_t ReadFully(int fd, uint64_t offset, uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // pread may return fewer bytes than asked, so each pass continues at offset + done; an EINTR
    // retries the same range.
    const ssize_t n = pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte read means the file ended before count bytes came.
      if (n == 0) errno = ENODATA;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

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
  // Keeps offset + count within the signed off_t range: offset INT64_MAX−10 with count 20 gives
  // EINVAL.
  if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX) - count) {
    errno = EINVAL;
    return false;
  }
  return ReadFully(fd_, offset, static_cast<uint8_t*>(buffer), count) == count;
}

bool FileReader::ReadInto(uint64_t offset, size_t count, std::vector<uint8_t>& bytes) const {
  if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX) - count) {
    bytes.clear();
    errno = EINVAL;
    return false;
  }
  bytes.resize(count);
  // Cuts the buffer to what actually arrived, so a short file leaves only the bytes read.
  bytes.resize(ReadFully(fd_, offset, bytes.data(), count));
  return bytes.size() == count;
}

bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& bytes) {
  FileReader file;
  if (!file.Open(path)) return false;
  // Reading into a local vector keeps the caller's bytes unchanged on failure.
  std::vector<uint8_t> whole;
  if (!file.ReadInto(0, static_cast<size_t>(file.Size()), whole)) return false;
  bytes = std::move(whole);
  return true;
}

}  // namespace qvt::platform
