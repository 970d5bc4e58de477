#pragma once
// The chunk walk and chunk append of the world-object translators, over the format kit's
// ChunkIndex and ByteWriter. Besides the kit's bounds, a walk here also ends at a size field
// above 0xFFFFFFF7: such a chunk cannot be followed by another within a 32-bit file.

#include <cstdint>
#include <vector>

#include "formats/chunk_index.h"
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

// A range walked once into the kit's index of its whole chunks.
class Reader {
 public:
  Reader(const uint8_t* data, uint32_t size)
      : index_(data != nullptr ? ByteView(data, size) : ByteView(), kMaxChunkSize) {}

  // Every whole chunk from the start of the range, up to the first whose header or data
  // would not fit or whose size is above kMaxChunkSize, in file order.
  const ChunkIndex& Index() const { return index_; }

  // Calls visit(const Chunk&) for each of those chunks.
  template <typename Visitor>
  void ForEach(Visitor&& visit) const {
    for (const common::Chunk& c : index_.All()) {
      visit(Chunk{c.tag, static_cast<uint32_t>(c.offset + 8), static_cast<uint32_t>(c.payload.size()),
                  c.payload.data()});
    }
  }

 private:
  ChunkIndex index_;
};

// Appends tag, length and, when length is not 0, the data.
void Emit(std::vector<uint8_t>& out, uint32_t tag, const uint8_t* data, uint32_t length);

// Where the chunk after a world-object file's leading MVER chunk starts (the second chunk's
// tag tells a root from a group). False unless the MVER chunk and the next chunk's 8-byte
// header lie within the file.
bool ChunkAfterVersion(ByteView file, uint64_t& at);

}  // namespace qvt::modern::assets::common::iff
