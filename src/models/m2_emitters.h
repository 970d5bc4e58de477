#pragma once
// The particle-emitter and ribbon-emitter blocks of a legacy model converted from M3: the
// last blocks of the image, written by BuildM2 after everything else.

#include <cstdint>
#include <vector>

#include "models/m2_blob.h"
#include "models/m3_bake.h"
#include "models/m3_model.h"

namespace qvt::modern::assets::m3 {

struct EmitterInputs {
  const Model& model;
  const BakeResult& baked;
  const float* particleColour;  // red, green, blue on 0..255, or null
  size_t materialCount;         // of the writer's material list
  const std::vector<uint16_t>& emitterTextures;  // texture index per particle emitter
  const std::vector<uint16_t>& ribbonTextures;   // texture index per ribbon emitter
};

// Appends the particle block then the ribbon block, each only when it has records, and
// sets their header fields.
void WriteEmitterBlocks(Blob& blob, const EmitterInputs& in);

// The u16 times {0, m, 32767} of a particle value over its lifetime, m = x x 32767
// truncated and held to 1..32766 (a NaN gives 1).
std::vector<uint16_t> LifetimeTimes(float midTime);

}  // namespace qvt::modern::assets::m3
