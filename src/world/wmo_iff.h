#pragma once
// The chunk walk and chunk append of the world-object translators, over the format kit's
// ChunkWalker. Besides the kit's bounds, a walk here also ends at a size field above
// 0xFFFFFFF7: such a chunk cannot be followed by another within a 32-bit file.

#include <cstdint>
#include <vector>

#include "formats/chunk_reader.h"

namespace qvt::modern::assets::common::iff {

inline constexpr uint32_t kMaxChunkSize = 0xFFFFFFF7u;

// One chunk found by a walk; offset is that of its data from the start of the walked range.
struct Chunk {
  uint32_t tag = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  const uint8_t* data = nullptr;
};

class Reader {
 public:
  Reader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  // Calls visit(const Chunk&) for each whole chunk from the start of the range, up to the
  // first whose header or data would not fit or whose size is above kMaxChunkSize.
  template <typename Visitor>
  void ForEach(Visitor&& visit) const {
    if (data_ == nullptr) return;
    ChunkWalker walker(ByteView(data_, size_));
    for (common::Chunk c; walker.Next(c);) {
      if (c.payload.size() > kMaxChunkSize) return;
      visit(Chunk{c.tag, static_cast<uint32_t>(c.offset + 8), static_cast<uint32_t>(c.payload.size()),
                  c.payload.data()});
    }
  }

 private:
  const uint8_t* data_;
  uint32_t size_;
};

// Appends tag, length and, when length is not 0, the data.
void Emit(std::vector<uint8_t>& out, uint32_t tag, const uint8_t* data, uint32_t length);

}  // namespace qvt::modern::assets::common::iff
