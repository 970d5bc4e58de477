/*
 * Rewrites each MH2O instance named by the chunk headers in place: maps its liquid type, then
 * either keeps its heights or drops its vertex data. Every write goes through lambdas that tell
 * LiquidHeights, so later height checks see patched bytes.
 */
#include "world/adt_liquids.h"

#include <algorithm>

#include "formats/adt_layout.h"
#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "world/adt_liquid_heights.h"
#include "world/liquid_types.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteWriter;

namespace header = structure::adt::liquid_header;
namespace instance = structure::adt::liquid_instance;

constexpr uint64_t kHeaderBytes = header::kSize;
constexpr uint64_t kInstanceBytes = instance::kSize;
constexpr uint32_t kWater = 2;
constexpr uint16_t kNoVertexData = 2;

}  // namespace

void PatchLiquids(std::vector<uint8_t>& mh2o) {
  // Short data has fewer whole headers, so the loop stops at the last complete one.
  const uint64_t headers = std::min<uint64_t>(256, mh2o.size() / kHeaderBytes);
  ByteWriter w(mh2o);
  LiquidHeights heights(mh2o);
  // Heights may overlap instances: every write is reported, so later checks see it.
  const auto patch16 = [&](uint64_t at, uint16_t v) {
    w.PatchU16(at, v);
    heights.Patched(at, 2);
  };
  const auto patch32 = [&](uint64_t at, uint32_t v) {
    w.PatchU32(at, v);
    heights.Patched(at, 4);
  };
  // Headers may share instances: each is patched once, by the first header that names it,
  // so a later visit cannot read what the first one wrote.
  std::vector<bool> visited(mh2o.size());
  for (uint64_t i = 0; i < headers; ++i) {
    ByteReader r(mh2o);
    const uint64_t first = r.U32At(i * kHeaderBytes + header::kInstances);
    const uint32_t count = r.U32At(i * kHeaderBytes + header::kInstanceCount);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t at = first + kInstanceBytes * k;
      if (!r.Has(at, kInstanceBytes)) break;
      // Has confirmed the instance lies in the data, so `at` indexes `visited`.
      if (visited[at]) continue;
      visited[at] = true;
      const uint32_t type = MapWmoLiquidType(r.U16At(at + instance::kType));
      patch16(at + instance::kType, static_cast<uint16_t>(type));
      // Formats below 2 are left as they are; only the type changes.
      if (r.U16At(at + instance::kVertexFormat) < 2) continue;
      bool keep = false;
      // Water instances never keep their heights.
      if (type != kWater) {
        // Width and height count cells; an 8 by 8 instance has 9 * 9 = 81 heights.
        const uint32_t cells = (uint32_t{r.U8At(at + instance::kWidth)} + 1) *
                             (uint32_t{r.U8At(at + instance::kHeight)} + 1);
        keep = heights.Usable(r.U32At(at + instance::kVertexData), cells);
      }
      if (keep) {
        patch16(at + instance::kVertexFormat, 0);
      } else {
        patch16(at + instance::kVertexFormat, kNoVertexData);
        patch32(at + instance::kVertexData, 0);
      }
    }
  }
}

}  // namespace qvt::modern::adt
