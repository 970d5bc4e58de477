#pragma once
// Reading a regular file at absolute offsets: one call per read, no shared file position,
// so reads need no seek and the handle can serve readers one after another without state.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvt::platform {

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a regular file for reading (folders, devices and pipes are refused) and takes its
  // size. False on failure.
  bool Open(std::string_view path);
  uint64_t Size() const { return size_; }
  // Reads exactly `count` bytes at `offset`. False when they are not all there.
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace qvt::platform
