/*
 * Gives a downported image with no texture-unit lookup a lookup of one entry, 0.
 */
#include "models/m2_downport_steps.h"

namespace qvt::modern::assets::m2::textures {

bool NeedsCoordCombos(M2Header h) { return h.Count(structure::m2::header::kTextureUnitLookup) == 0; }

// Writes the entry at offset `size`, the current end of the image, so the buffer needs at least
// two bytes beyond it. The header then names one entry there.
void SynthCoordCombos(M2Header h, uint32_t size) {
  structure::m2::StoreU16LE(h.bytes + size, 0);
  h.SetArray(structure::m2::header::kTextureUnitLookup, {1, size});
}

}  // namespace qvt::modern::assets::m2::textures
