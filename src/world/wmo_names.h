#pragma once
// A block of zero-terminated names as WMO roots store them (MOTX textures, MODN doodad
// models), referred to by byte offset. Look-ups go through a hash index but answer exactly
// as a scan of the names from offset 0 would: the first name of that text. A name is read
// up to its zero byte or the end of the block, so a block whose last name lacks its zero
// byte has that name grow when another is appended.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/chunk_reader.h"

namespace qvt::modern::assets::wmo {

class NameBlock {
 public:
  NameBlock() = default;
  explicit NameBlock(common::ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  uint64_t Size() const { return bytes_.size(); }

  // The offset of the first name equal to `text`; when there is none, appends the text and a
  // zero byte and returns the old size.
  uint32_t FindOrAppend(std::string_view text);
  // Appends one zero byte (an empty name).
  void AppendZero();

 private:
  // Indexes the names from `start` (a name start) to the end and notes an open last name.
  void IndexFrom(size_t start);

  std::vector<uint8_t> bytes_;
  std::unordered_map<std::string, uint32_t> first_;  // text -> offset of its first name
  bool indexed_ = false;
  bool open_ = false;       // the last name runs to the end of the block without a zero byte
  uint32_t openStart_ = 0;  // where that name starts
};

}  // namespace qvt::modern::assets::wmo
