#include "world/adt_liquids.h"

#include <algorithm>
#include <cmath>

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "world/adt_common.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteWriter;
using assets::common::FitsArray;
using assets::common::LoadF32LE;

constexpr uint64_t kHeaderBytes = 12;
constexpr uint64_t kInstanceBytes = 24;
constexpr uint32_t kWater = 2;
constexpr uint16_t kNoVertexData = 2;

// Heights a legacy client can hold: (w + 1) * (h + 1) floats, finite, below 4096 in size.
bool HeightsUsable(const std::vector<uint8_t>& data, uint64_t offset, uint32_t count) {
  if (!FitsArray(data.size(), offset, count, 4)) return false;
  const uint8_t* p = data.data() + offset;
  for (uint32_t i = 0; i < count; ++i) {
    const float h = LoadF32LE(p + 4 * static_cast<size_t>(i));
    if (!std::isfinite(h) || std::fabs(h) >= 4096.0f) return false;
  }
  return true;
}

}  // namespace

void PatchLiquids(std::vector<uint8_t>& mh2o) {
  const uint64_t headers = std::min<uint64_t>(256, mh2o.size() / kHeaderBytes);
  ByteWriter w(mh2o);
  for (uint64_t i = 0; i < headers; ++i) {
    ByteReader r(mh2o);
    const uint64_t first = r.U32At(i * kHeaderBytes);
    const uint32_t count = r.U32At(i * kHeaderBytes + 4);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t at = first + kInstanceBytes * k;
      if (!r.Has(at, kInstanceBytes)) break;
      const uint32_t type = MapWmoLiquidType(r.U16At(at));
      w.PatchU16(at, static_cast<uint16_t>(type));
      if (r.U16At(at + 2) < 2) continue;
      bool keep = false;
      if (type != kWater) {
        const uint32_t cells = (uint32_t{r.U8At(at + 14)} + 1) * (uint32_t{r.U8At(at + 15)} + 1);
        keep = HeightsUsable(mh2o, r.U32At(at + 20), cells);
      }
      if (keep) {
        w.PatchU16(at + 2, 0);
      } else {
        w.PatchU16(at + 2, kNoVertexData);
        w.PatchU32(at + 20, 0);
      }
    }
  }
}

}  // namespace qvt::modern::adt
