/*
 * Appends whole chunks for the world-object translators and finds where a file's second chunk
 * starts.
 */
#include "world/wmo_iff.h"

#include <span>

#include "formats/byte_writer.h"

namespace qvt::modern::assets::common::iff {

void Emit(std::vector<uint8_t>& out, uint32_t tag, const uint8_t* data, uint32_t length) {
  ByteWriter(out).WholeChunk(tag, length != 0 ? std::span<const uint8_t>(data, length) : std::span<const uint8_t>());
}

bool ChunkAfterVersion(ByteView file, uint64_t& at) {
  common::Chunk version;
  if (!ChunkAt(file, 0, ReversedTag("MVER"), version)) return false;
  // The next chunk begins right after MVER's 8-byte header and its payload.
  at = version.offset + 8 + version.payload.size();
  return Fits(file.size(), at, 8);
}

}  // namespace qvt::modern::assets::common::iff
