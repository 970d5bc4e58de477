#pragma once
// Reading a regular file at absolute offsets: one call per read, no shared file position,
// so reads need no seek and the handle can serve readers one after another without state.
// Buffers for whole files and ranges are made the size the file system gives, never a size
// read from the file's contents.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qvt::platform {

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a regular file for reading (folders, devices and pipes are refused) and takes its
  // size. A reader opens one file once.
  // Not while another thread uses the same reader; readers of their own may open at once.
  // On false, LastErrorCode: EISDIR (a folder), EINVAL (another kind of file that is not
  // regular, or this reader is open already), else open's or fstat's errno (ENOENT, ...).
  bool Open(std::string_view path);
  // The size taken at the open (0 before). Thread-safe; cannot fail.
  uint64_t Size() const { return size_; }
  // Reads exactly `count` bytes at `offset`.
  // Thread-safe: several threads may read the same open reader at once (no file position
  // is shared). False when they are not all there, LastErrorCode: EINVAL (not open, or a
  // range past the largest file offset), ENODATA (the file ends first), else pread's errno.
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const;
  // Reads `count` bytes at `offset` into `bytes`, which are made that size and then cut to
  // what was read: all of them, or fewer where the file ends first (it may have shrunk since
  // the open) or a read fails.
  // Thread-safe like ReadAt. True when all were read; on false, LastErrorCode as for ReadAt.
  bool ReadInto(uint64_t offset, size_t count, std::vector<uint8_t>& bytes) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Reads a whole regular file (folders, devices and pipes are refused as by FileReader::Open)
// into `bytes`, in a buffer made once at the size taken at the open. False, with `bytes` as
// they were, when the file cannot be opened or its bytes are not all there.
// Thread-safe. On false, LastErrorCode as for FileReader::Open, or for ReadAt.
bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& bytes);

}  // namespace qvt::platform
