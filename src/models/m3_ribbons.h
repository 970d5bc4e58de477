#pragma once
// Ribbon emitters of an M3 model drawn as fixed geometry: each becomes a strip of 64 quads
// on its bone that fades along its length, since the legacy client's own ribbons do not
// look like the modern ones.

#include "models/m3_model.h"

namespace qvt::modern::assets::m3 {

// Replaces every ribbon of `model` by a strip mesh (vertices, faces, one region and one
// batch per quad, one bone-lookup entry per ribbon) and then removes all ribbons. `tilt`
// turns the strip from the bone's z axis towards x, in degrees; `lengthScale` and
// `baseWidth` of 0 or less are taken as 1.
void RibbonsToMesh(Model& model, float tilt, float lengthScale, float baseWidth);

// The numbers of vertices and face entries `model` holds after RibbonsToMesh, counted without
// building anything: a model's strips can take far more memory than its file.
struct MeshedCounts {
  uint64_t vertices = 0;
  uint64_t faces = 0;
};
MeshedCounts CountsAfterMeshing(const Model& model);

}  // namespace qvt::modern::assets::m3
