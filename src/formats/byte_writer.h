#pragma once
// Little-endian appends to a byte vector, with chunks whose size is filled in when they
// end, placeholders patched later and padding to an alignment:
//
//   ByteWriter w(out);
//   w.Reserve(expected);
//   w.BeginChunk(ReversedTag("MVER"));
//   w.U32(18);
//   w.EndChunk();                      // size field := 4
//   const size_t countAt = w.PlaceholderU32();
//   ...
//   w.PatchU32(countAt, count);
//
// Every write goes through memcpy, so nothing depends on the alignment of the vector's
// contents.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "formats/chunk_reader.h"

namespace qvt::modern::assets::common {

// Little-endian stores at p, for formats edited in place. The caller has checked the bounds.
inline void StoreU16LE(uint8_t* p, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::memcpy(p, b, 2);
}

inline void StoreU32LE(uint8_t* p, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  std::memcpy(p, b, 4);
}

inline void StoreU64LE(uint8_t* p, uint64_t v) {
  StoreU32LE(p, static_cast<uint32_t>(v));
  StoreU32LE(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void StoreF32LE(uint8_t* p, float v) { StoreU32LE(p, std::bit_cast<uint32_t>(v)); }

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  std::vector<uint8_t>& Out() { return out_; }
  size_t Size() const { return out_.size(); }
  void Reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Put<2>(v); }
  void U32(uint32_t v) { Put<4>(v); }
  void U64(uint64_t v) { Put<8>(v); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
  // A tag as the u32 the file holds (from ForwardTag or ReversedTag).
  void Tag(uint32_t tag) { U32(tag); }

  void Append(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (size != 0) out_.insert(out_.end(), p, p + size);
  }
  void Zeros(size_t count) { out_.resize(out_.size() + count, 0); }
  void Fill(size_t count, uint8_t value) { out_.resize(out_.size() + count, value); }

  // Appends `fill` bytes until the size is a multiple of `alignment` (a power of two or
  // not; 0 and 1 do nothing).
  void PadTo(size_t alignment, uint8_t fill = 0) {
    if (alignment <= 1) return;
    const size_t rest = out_.size() % alignment;
    if (rest != 0) Fill(alignment - rest, fill);
  }

  // A chunk header (tag, size 0); EndChunk writes the size of everything appended since.
  // Chunks nest. Returns the offset of the tag.
  size_t BeginChunk(uint32_t tag) {
    const size_t at = out_.size();
    U32(tag);
    U32(0);
    open_.push_back(at);
    return at;
  }
  // Closes the innermost open chunk and returns its payload size.
  uint32_t EndChunk() {
    const size_t at = open_.back();
    open_.pop_back();
    const auto size = static_cast<uint32_t>(out_.size() - at - 8);
    PatchU32(at + 4, size);
    return size;
  }
  size_t OpenChunks() const { return open_.size(); }

  // A whole chunk at once: tag, the payload's size, the payload. Returns the offset of the tag.
  size_t WholeChunk(uint32_t tag, std::span<const uint8_t> payload) {
    const size_t at = BeginChunk(tag);
    Append(payload);
    EndChunk();
    return at;
  }
  // A chunk copied as read, or an empty one of the tag when the file had none.
  size_t CopyOrEmpty(uint32_t tag, const Chunk* kept) {
    return WholeChunk(tag, kept != nullptr ? kept->payload : std::span<const uint8_t>());
  }

  // Reserves a field to be written later; returns its offset.
  size_t PlaceholderU32() {
    const size_t at = out_.size();
    U32(0);
    return at;
  }
  size_t PlaceholderU16() {
    const size_t at = out_.size();
    U16(0);
    return at;
  }
  void PatchU32(size_t at, uint32_t v) { Set<4>(at, v); }
  void PatchU16(size_t at, uint16_t v) { Set<2>(at, v); }
  void PatchU8(size_t at, uint8_t v) { out_[at] = v; }
  void PatchF32(size_t at, float v) { PatchU32(at, std::bit_cast<uint32_t>(v)); }

 private:
  template <unsigned N>
  static void Encode(uint8_t (&b)[N], uint64_t v) {
    for (unsigned i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  template <unsigned N>
  void Put(uint64_t v) {
    uint8_t b[N];
    Encode(b, v);
    // resize + memcpy rather than insert: GCC 12 misreads inserts into a vector it has
    // just seen empty as writes past a zero-sized region.
    const size_t at = out_.size();
    out_.resize(at + N);
    std::memcpy(out_.data() + at, b, N);
  }
  template <unsigned N>
  void Set(size_t at, uint64_t v) {
    uint8_t b[N];
    Encode(b, v);
    std::memcpy(out_.data() + at, b, N);
  }

  std::vector<uint8_t>& out_;
  std::vector<size_t> open_;
};

// Whether `input` lies (even in part) inside the vector's storage, its spare capacity
// included: then a writer must not build into that vector, which may reallocate or
// overwrite what it is still reading. An empty input reads nothing and never overlaps.
inline bool Overlaps(const std::vector<uint8_t>& storage, std::span<const uint8_t> input) {
  if (input.empty() || storage.capacity() == 0) return false;
  const auto begin = reinterpret_cast<uintptr_t>(storage.data());
  const auto at = reinterpret_cast<uintptr_t>(input.data());
  return at + input.size() > begin && at < begin + storage.capacity();
}

}  // namespace qvt::modern::assets::common
