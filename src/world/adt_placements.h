#pragma once
// Model and world-object placements of modern object files name their model by FileDataID;
// the legacy client wants a name table (MMDX/MWMO), a table of name offsets (MMID/MWID) and
// placements that index it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "world/adt_resolver.h"

namespace qvt::modern::adt {

struct PlacementRebuild {
  std::vector<uint8_t> names;    // distinct model names, each followed by a zero byte
  std::vector<uint8_t> offsets;  // u32 offset of each name in `names`
  std::vector<uint8_t> entries;  // the placements, name ids rewritten to name indices
  uint32_t resolved = 0;         // distinct FileDataIDs that resolved
  uint32_t missing = 0;          // distinct FileDataIDs that took the fallback name
};

// Rewrites every whole `stride`-byte entry of `data`: the FileDataID at offset 0 becomes the
// index of its name (first appearance order), the u16 at `flagsOffset` is ANDed with
// `flagsMask`. Bytes after the last whole entry are copied unchanged. Called with
// (MDDF, 36, 34, 0x0007, "missing.m2") and (MODF, 64, 56, 0xFFF3, "missing.wmo").
PlacementRebuild rebuildFdidPlacements(const uint8_t* data, uint32_t size, uint32_t stride,
                                       uint32_t flagsOffset, uint16_t flagsMask,
                                       std::string_view fallback, const ResolveCtx& resolver);

}  // namespace qvt::modern::adt
