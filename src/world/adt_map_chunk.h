#pragma once
// One map chunk (MCNK) of a merged terrain tile, built from the root tile's chunk and the
// matching chunks of the texture and object files.

#include <cstdint>
#include <span>
#include <vector>

#include "world/adt_out.h"
#include "world/adt_extra_chunks.h"

namespace qvt::modern::adt {

struct MapChunkSources {
  std::span<const uint8_t> root;  // the root MCNK's data (header + sub-chunks)
  std::span<const uint8_t> tex;   // the texture file's MCNK data, when `hasTex`
  std::span<const uint8_t> obj;   // the object file's MCNK data, when `hasObj`
  bool hasTex = false;
  bool hasObj = false;
};

// Appends MCNK `index` (0 to 255) to `out`: the root header rewritten, then MCVT, MCCV, MCNR,
// MCLY, MCRF, MCSH, MCAL, MCSE. Layers five to eight go to `extra`. Returns the MCNK's size
// including its 8-byte header.
uint32_t WriteMapChunk(uint32_t index, const MapChunkSources& sources, Out& out,
                       EncodedExtras& extra);

}  // namespace qvt::modern::adt
