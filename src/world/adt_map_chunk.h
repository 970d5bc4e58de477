#pragma once
// One map chunk (MCNK) of a merged terrain tile, built from the root tile's chunk and the
// matching chunks of the texture and object files.

#include <cstdint>
#include <span>
#include <vector>

#include "world/adt_out.h"
#include "formats/chunk_index.h"
#include "world/adt_extra_chunks.h"

namespace qvt::modern::adt {

struct MapChunkSources {
  std::span<const uint8_t> root;  // the root MCNK's data (header + sub-chunks)
  std::span<const uint8_t> tex;   // the texture file's MCNK data, when `hasTex`
  std::span<const uint8_t> obj;   // the object file's MCNK data, when `hasObj`
  bool hasTex = false;
  bool hasObj = false;
};

// The sub-chunks of one map chunk's three sources, each walked once. A merge keeps one for
// all its map chunks, so that the walks reuse their storage.
struct MapChunkWalks {
  assets::common::ChunkIndex root;
  assets::common::ChunkIndex tex;
  assets::common::ChunkIndex obj;
};

// Appends MCNK `index` (0 to 255) to `out`: the root header rewritten, then MCVT, MCCV, MCNR,
// MCLY, MCRF, MCSH, MCAL, MCSE. Layers five to eight go to `extra`. Returns the MCNK's size
// including its 8-byte header.
uint32_t WriteMapChunk(uint32_t index, const MapChunkSources& sources, MapChunkWalks& walks, Out& out,
                       EncodedExtras& extra);

}  // namespace qvt::modern::adt
