#pragma once
// The split terrain tile merge: a modern tile comes as three files, the root (heights,
// normals, colours, sound emitters, liquids, map-chunk headers), "_tex0.adt" (textures,
// layers, alpha and shadow maps) and "_obj0.adt" (placements and each map chunk's references
// to them). The legacy client reads one file per tile in the legacy chunk set and order;
// MergeSplitAdt builds it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "world/adt_resolver.h"

namespace qvt::modern::adt {

// Merges the three files (an empty span is an absent file). True with `out` replaced by the
// legacy tile; false with `out` untouched when both siblings are empty or the root does not
// hold 256 map chunks. `tile` names the tile in log lines only. Nothing outside the three
// inputs is read, whatever their sizes and offsets say.
bool MergeSplitAdt(std::span<const uint8_t> root, std::span<const uint8_t> tex,
                   std::span<const uint8_t> obj, std::vector<uint8_t>& out, std::string_view tile,
                   const ResolveCtx& resolver);

}  // namespace qvt::modern::adt
