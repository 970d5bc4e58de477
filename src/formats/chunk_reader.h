#pragma once
// Bounds-checked little-endian reads and the walk over chunked files, (tag, size, payload)
// records back to back, shared by every reader of ADT, WDT, WDL, WMO, MD21, .skel and .anim
// files.
//
// Offsets and sizes are taken in 64-bit arithmetic, so a size or offset read from a file
// can never wrap past the end of the buffer.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace qvt::modern::assets::common {

using ByteView = std::span<const uint8_t>;

// The unsigned integer of N bytes (1, 2, 4 or 8) at p, little-endian, with no alignment
// demand. The caller has checked the bounds. One unaligned load on a little-endian host: the
// shift-and-or form is not merged into a single load by GCC when it accumulates in 64 bits,
// and costs a dozen instructions per value.
template <unsigned N>
inline uint64_t LoadLE(const uint8_t* p) {
  static_assert(N == 1 || N == 2 || N == 4 || N == 8);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (N == 1) {
      return *p;
    } else {
      using Word = std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>;
      Word value;
      std::memcpy(&value, p, N);
      return value;
    }
  } else {
    uint8_t b[N];
    std::memcpy(b, p, N);
    uint64_t value = 0;
    for (unsigned i = 0; i < N; ++i) value |= static_cast<uint64_t>(b[i]) << (8 * i);
    return value;
  }
}

inline uint32_t LoadU32LE(const uint8_t* p) { return static_cast<uint32_t>(LoadLE<4>(p)); }
inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(LoadLE<2>(p)); }

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
inline bool Fits(uint64_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

// True when `count` elements of `elementSize` bytes from `offset` lie inside `size` bytes.
// Overflow-free for any 64-bit inputs: the product is never formed.
inline bool FitsArray(uint64_t size, uint64_t offset, uint64_t count, uint64_t elementSize) {
  if (offset > size) return false;
  if (count == 0 || elementSize == 0) return true;
  return count <= (size - offset) / elementSize;
}

inline float LoadF32LE(const uint8_t* p) { return std::bit_cast<float>(LoadU32LE(p)); }

// The tag value of a chunk whose four letters are stored in reverse order (ADT, WDT, WDL,
// WMO): ReversedTag("MVER") is the u32 read from the bytes "REVM".
consteval uint32_t ReversedTag(const char (&letters)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[3]));
}

// The tag value of a chunk or magic stored in reading order (MD21, MD20, .skel, .anim):
// ForwardTag("MD21") is the u32 read from the bytes "MD21".
consteval uint32_t ForwardTag(const char (&letters)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[3])) << 24;
}

struct Chunk {
  uint32_t tag = 0;
  uint64_t offset = 0;  // of the 8-byte header within the walked bytes
  ByteView payload;
};

// Walks the records from the start of the bytes until the first one whose header or
// payload does not fit:
//   for (Chunk c; walker.Next(c);) ...
class ChunkWalker {
 public:
  explicit ChunkWalker(ByteView bytes) : bytes_(bytes) {}

  bool Next(Chunk& chunk) {
    if (next_ > bytes_.size() || !Fits(bytes_.size(), next_, 8)) return false;
    const uint64_t size = LoadU32LE(bytes_.data() + next_ + 4);
    if (!Fits(bytes_.size(), next_ + 8, size)) return false;
    chunk.tag = LoadU32LE(bytes_.data() + next_);
    chunk.offset = next_;
    chunk.payload = bytes_.subspan(static_cast<size_t>(next_ + 8), static_cast<size_t>(size));
    next_ += 8 + size;
    return true;
  }

  // Where the next record would start; after the walk, the end of the last whole record.
  uint64_t Offset() const { return next_; }

  // Ends the walk early (a format that refuses certain sizes, say).
  void Stop() { next_ = bytes_.size() + 1ull; }

 private:
  ByteView bytes_;
  uint64_t next_ = 0;
};

// The first whole record with the tag, walking from the start of the bytes; false when
// the walk ends without one.
inline bool FirstChunk(ByteView bytes, uint32_t tag, Chunk& found) {
  ChunkWalker walker(bytes);
  for (Chunk c; walker.Next(c);) {
    if (c.tag == tag) {
      found = c;
      return true;
    }
  }
  return false;
}

}  // namespace qvt::modern::assets::common
