/*
 * Zeroes the bone lookup of an MD21 model image in place when it is simple enough. The first pass
 * collects up to four distinct bone indexes and checks the flags of each named bone. The second
 * pass writes the zeros. Any failed check returns before the second pass, so the image is either
 * fully rewritten or left unchanged.
 */
#include "models/bone_lookup.h"

#include <array>

#include "formats/m2_layout.h"

namespace qvt::modern::assets::m2::md21 {
namespace {

namespace layout = structure::m2;
namespace header = structure::m2::header;
namespace bone = structure::m2::bone;
using common::Fits;

constexpr size_t kMaxDistinct = 4;

}  // namespace

void ZeroBoneLookup(uint8_t* data, size_t size) {
  // The header must reach past the bone-lookup ArrayRef before that ref is read. A smaller image
  // is left alone.
  if (data == nullptr || size < header::kBoneLookup + layout::kArrayRefSize) return;
  const layout::M2Header h{data};
  const layout::ArrayRef lookup = h.Array(header::kBoneLookup);
  const layout::ArrayRef bones = h.Array(header::kBones);
  if (lookup.count == 0) return;
  const auto entryAt = [&lookup](uint32_t k) { return uint64_t{lookup.offset} + uint64_t{2} * k; };

  std::array<uint16_t, kMaxDistinct> seen{};
  size_t distinct = 0;
  // The scan stops at the first entry outside the image, and the zeroing loop uses the same bound.
  // seen is a linear set, which is enough for four values.
  for (uint32_t k = 0; k < lookup.count && Fits(size, entryAt(k), 2); ++k) {
    const uint16_t v = layout::LoadU16LE(data + entryAt(k));
    bool known = false;
    for (size_t s = 0; s < distinct; ++s) known = known || seen[s] == v;
    if (!known) {
      // A fifth distinct value returns before any write, so the lookup stays as it was.
      if (distinct == kMaxDistinct) return;
      seen[distinct++] = v;
    }
    // A value at or beyond the bone count, or one whose record does not fit, still counts as
    // distinct but cannot veto the zeroing.
    if (v < bones.count) {
      const uint64_t record = uint64_t{bones.offset} + uint64_t{bone::kSize} * v;
      if (Fits(size, record, 8) &&
          (layout::LoadU32LE(data + record + bone::kFlags) & bone::kBillboardFlags) != 0) {
        return;
      }
    }
  }
  for (uint32_t k = 0; k < lookup.count && Fits(size, entryAt(k), 2); ++k) layout::StoreU16LE(data + entryAt(k), 0);
}

}  // namespace qvt::modern::assets::m2::md21
