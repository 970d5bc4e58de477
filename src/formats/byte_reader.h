#pragma once
// A cursor over a byte span: little-endian reads that never pass the end. A read that
// does not fit returns zero and sets a failure flag that stays set, so a parser reads a
// whole header and checks once:
//
//   ByteReader r(bytes);
//   const uint32_t magic = r.U32();
//   const uint32_t count = r.U32();
//   if (r.Failed()) return false;
//
// All offset arithmetic is 64-bit; nothing read from a file can wrap it.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/chunk_reader.h"

namespace qvt::modern::assets::common {

class ByteReader {
 public:
  // A start past the end sets the flag, like Seek.
  explicit ByteReader(ByteView bytes, uint64_t offset = 0) : bytes_(bytes) { Seek(offset); }

  ByteView Bytes() const { return bytes_; }
  uint64_t Size() const { return bytes_.size(); }
  uint64_t Offset() const { return offset_; }
  uint64_t Remaining() const { return bytes_.size() - offset_; }
  bool Failed() const { return failed_; }
  bool Ok() const { return !failed_; }

  // Moves the cursor; a position past the end sets the flag and leaves the cursor at the
  // end (the end itself is fine). The cursor never lies past the end, so a read checks
  // one difference.
  void Seek(uint64_t offset) {
    if (offset > bytes_.size()) {
      failed_ = true;
      offset = bytes_.size();
    }
    offset_ = offset;
  }
  // Advances the cursor; past the end, the flag is set and the cursor left at the end.
  void Skip(uint64_t count) {
    if (count > Remaining()) {
      failed_ = true;
      offset_ = bytes_.size();
      return;
    }
    offset_ += count;
  }

  // Sequential reads at the cursor.
  uint8_t U8() { return static_cast<uint8_t>(Next<1>()); }
  uint16_t U16() { return static_cast<uint16_t>(Next<2>()); }
  uint32_t U32() { return static_cast<uint32_t>(Next<4>()); }
  uint64_t U64() { return Next<8>(); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() { return std::bit_cast<float>(U32()); }
  // A four-letter tag as the u32 the file holds (compare with ForwardTag or ReversedTag).
  uint32_t Tag() { return U32(); }

  // Reads at an absolute offset; the cursor stays where it is.
  uint8_t U8At(uint64_t offset) { return static_cast<uint8_t>(At<1>(offset)); }
  uint16_t U16At(uint64_t offset) { return static_cast<uint16_t>(At<2>(offset)); }
  uint32_t U32At(uint64_t offset) { return static_cast<uint32_t>(At<4>(offset)); }
  uint64_t U64At(uint64_t offset) { return At<8>(offset); }
  int16_t I16At(uint64_t offset) { return static_cast<int16_t>(U16At(offset)); }
  int32_t I32At(uint64_t offset) { return static_cast<int32_t>(U32At(offset)); }
  float F32At(uint64_t offset) { return std::bit_cast<float>(U32At(offset)); }

  // The next `count` bytes as a view, advancing; empty (and the flag set) when they do
  // not fit.
  ByteView Take(uint64_t count) {
    if (count > Remaining()) {
      failed_ = true;
      return {};
    }
    const ByteView view = bytes_.subspan(static_cast<size_t>(offset_), static_cast<size_t>(count));
    offset_ += count;
    return view;
  }

  // `count` elements of `elementSize` bytes at `offset`, or an empty view when they do not
  // lie inside the bytes. Formats treat an array that does not fit as empty rather than as
  // a broken file, so this does not set the flag; callers that must fail check `Fits`.
  ByteView Array(uint64_t offset, uint64_t count, uint64_t elementSize) const {
    if (!FitsArray(bytes_.size(), offset, count, elementSize)) return {};
    return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(count * elementSize));
  }

  bool Has(uint64_t offset, uint64_t length) const { return Fits(bytes_.size(), offset, length); }

  // The zero-terminated text at `offset`: its bytes up to the first zero, at most
  // `maxLength` of them and none past the end; empty when `offset` is at or past the end.
  // Like Array, it does not set the flag.
  std::string_view StringAt(uint64_t offset, uint64_t maxLength) const {
    if (offset >= bytes_.size()) return {};
    const auto limit = static_cast<size_t>(std::min<uint64_t>(maxLength, bytes_.size() - offset));
    const char* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    const void* zero = std::memchr(start, 0, limit);
    return {start, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - start) : limit};
  }

 private:
  template <unsigned N>
  uint64_t Next() {
    if (Remaining() < N) {
      failed_ = true;
      return 0;
    }
    const uint64_t value = LoadLE<N>(bytes_.data() + offset_);
    offset_ += N;
    return value;
  }

  template <unsigned N>
  uint64_t At(uint64_t offset) {
    if (!Fits(bytes_.size(), offset, N)) {
      failed_ = true;
      return 0;
    }
    return LoadLE<N>(bytes_.data() + offset);
  }

  ByteView bytes_;
  uint64_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace qvt::modern::assets::common
