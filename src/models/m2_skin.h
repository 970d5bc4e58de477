#pragma once
// The skin file ("00.skin") that draws a converted legacy model: one submesh per region and
// one texture unit per batch of the M3 model, indexing the model file's tables the way the
// M2 writer lays them out (identity texture lookup, one texture transform per material,
// the shared colour table).

#include <cstdint>
#include <vector>

#include "models/m3_model.h"

namespace qvt::modern::assets::m3 {

// Replaces `out` with the skin file. Values wider than their 16-bit field are written as
// their low bits: check FitsLegacySkin first.
void BuildSkin(const Model& model, std::vector<uint8_t>& out);

// The skin's vertex lookup names vertices 0..65535.
inline constexpr uint64_t kMaxLegacySkinVertices = 0x10000;

// True when every value BuildSkin writes into a 16-bit field fits it: past 65,536 vertices
// or with index ranges beyond 16 bits the skin would name the wrong vertices.
bool FitsLegacySkin(const Model& model);

}  // namespace qvt::modern::assets::m3
