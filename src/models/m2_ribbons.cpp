/*
 * Clamps, in place, the texture and material indexes of each ribbon record in a downported image:
 * an index at or past the header's texture or material count becomes 0.
 */
#include "models/m2_downport_steps.h"

namespace qvt::modern::assets::m2::ribbons {
namespace {

namespace ribbon = structure::m2::ribbon;
namespace header = structure::m2::header;
using structure::m2::ArrayRef;

// Every u16 index of the array at `field` of the record not below `bound` becomes 0.
void ClampIndexes(uint8_t* image, uint32_t size, const uint8_t* field, uint32_t bound) {
  // A bound of 0 leaves the array unchanged rather than zeroing every index. With bound 3, entries
  // {1, 5} become {1, 0}.
  const ArrayRef ref = structure::m2::LoadArrayRef(field);
  if (bound == 0 || !structure::m2::ArrayUsable(size, ref, 2)) return;
  for (uint32_t k = 0; k < ref.count; ++k) {
    uint8_t* entry = image + ref.offset + uint64_t{2} * k;
    if (structure::m2::LoadU16LE(entry) >= bound) structure::m2::StoreU16LE(entry, 0);
  }
}

}  // namespace

void Compact(M2Header h, uint32_t size) {
  const ArrayRef ribbons = h.Array(header::kRibbons);
  if (!structure::m2::ArrayUsable(size, ribbons, ribbon::kSize)) return;
  const uint32_t textureCount = h.Count(header::kTextures);
  const uint32_t materialCount = h.Count(header::kMaterials);
  // Records are stepped by the legacy ribbon size. An index array that fails ArrayUsable is
  // skipped without touching the others.
  for (uint32_t i = 0; i < ribbons.count; ++i) {
    const uint8_t* record = h.bytes + ribbons.offset + uint64_t{ribbon::kSize} * i;
    ClampIndexes(h.bytes, size, record + ribbon::kTextures, textureCount);
    ClampIndexes(h.bytes, size, record + ribbon::kMaterials, materialCount);
  }
}

}  // namespace qvt::modern::assets::m2::ribbons
