#pragma once
// A block of zero-terminated names as WMO roots store them (MOTX textures, MODN doodad
// models), referred to by byte offset. Look-ups go through a hash index but answer exactly
// as a scan of the names from offset 0 would: the first name of that text. A name is read
// up to its zero byte or the end of the block, so a block whose last name lacks its zero
// byte has that name grow when another is appended.

#include <cstddef>
#include <cstdint>
#include <string_view>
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
  // One name of the index: where it starts in the block and how long it is. The index is
  // open-addressed and keeps no copies of the texts, so it costs no allocation per name.
  struct Slot {
    uint64_t hash = 0;
    uint32_t offset = kEmpty;
    uint32_t length = 0;
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  static constexpr uint32_t kErased = 0xFFFFFFFE;

  std::string_view NameAt(uint32_t offset, uint32_t length) const;
  // The slot holding a name equal to text, or nullptr.
  Slot* Find(std::string_view text, uint64_t hash);
  // Indexes the name unless an equal one is indexed already (the first one wins).
  void AddIfNew(uint32_t offset, uint32_t length);
  void Grow();
  // Indexes the names from `start` (a name start) to the end and notes an open last name.
  void IndexFrom(size_t start);

  std::vector<uint8_t> bytes_;
  std::vector<Slot> slots_;  // a power of two in size, at most three quarters taken
  size_t taken_ = 0;         // slots not empty, erased ones included
  bool indexed_ = false;
  bool open_ = false;       // the last name runs to the end of the block without a zero byte
  uint32_t openStart_ = 0;  // where that name starts
};

}  // namespace qvt::modern::assets::wmo
