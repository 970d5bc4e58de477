#pragma once
// A chunked file walked once: every whole record in file order, so that a translator finds
// the first, the n-th, the last or all records of a tag without walking the file again. The
// index holds one small entry per record (a record is at least 8 bytes), so its memory is a
// small multiple of the file's.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "formats/chunk_reader.h"

namespace qvt::modern::assets::common {

class ChunkIndex {
 public:
  // Walks `bytes` up to the first record whose header or payload does not fit, or whose size
  // field is above `maxSize` (the world-object formats end their walk at a size above
  // 0xFFFFFFF7, which no following record could fit after in a 32-bit file).
  explicit ChunkIndex(ByteView bytes, uint64_t maxSize = std::numeric_limits<uint32_t>::max()) {
    Walk(bytes, maxSize);
  }

  // An index of nothing, to Walk later.
  ChunkIndex() = default;

  // Replaces the index with the records of `bytes`, as the constructor builds it, keeping
  // the storage: a translator that indexes many small runs of records (the sub-chunks of
  // each map chunk) allocates once rather than once per run.
  void Walk(ByteView bytes, uint64_t maxSize = std::numeric_limits<uint32_t>::max()) {
    chunks_.clear();
    end_ = 0;
    ChunkWalker walker(bytes);
    for (Chunk c; walker.Next(c);) {
      if (c.payload.size() > maxSize) break;
      chunks_.push_back(c);
      end_ = walker.Offset();
    }
  }

  std::span<const Chunk> All() const { return chunks_; }
  size_t Count() const { return chunks_.size(); }

  // The end of the last record indexed: where a walk of the file stopped.
  uint64_t End() const { return end_; }

  // The n-th record (0 for the first) with the tag, or null.
  const Chunk* Nth(uint32_t tag, size_t n) const {
    for (const Chunk& c : chunks_) {
      if (c.tag == tag && n-- == 0) return &c;
    }
    return nullptr;
  }

  const Chunk* First(uint32_t tag) const { return Nth(tag, 0); }

  const Chunk* Last(uint32_t tag) const {
    for (auto c = chunks_.rbegin(); c != chunks_.rend(); ++c) {
      if (c->tag == tag) return &*c;
    }
    return nullptr;
  }

  // Calls visit(const Chunk&) for each record with the tag, in file order.
  template <typename Visitor>
  void ForEach(uint32_t tag, Visitor&& visit) const {
    for (const Chunk& c : chunks_) {
      if (c.tag == tag) visit(c);
    }
  }

 private:
  std::vector<Chunk> chunks_;
  uint64_t end_ = 0;
};

// The whole record at an offset the file gives (an offset table's entry, say), with the tag
// it must carry; false when its header or payload does not fit or the tag differs.
inline bool ChunkAt(ByteView bytes, uint64_t offset, uint32_t tag, Chunk& found) {
  if (!Fits(bytes.size(), offset, 8) || LoadU32LE(bytes.data() + offset) != tag) return false;
  const uint64_t size = LoadU32LE(bytes.data() + offset + 4);
  if (!Fits(bytes.size(), offset + 8, size)) return false;
  found.tag = tag;
  found.offset = offset;
  found.payload = bytes.subspan(static_cast<size_t>(offset + 8), static_cast<size_t>(size));
  return true;
}

}  // namespace qvt::modern::assets::common
