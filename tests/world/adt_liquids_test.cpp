// MH2O patching when headers share instances and instances share heights: every instance is
// patched once, as if one header named it, and a later check sees what earlier ones wrote.

#include "world/adt_liquids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "world/adt_liquid_heights.h"

namespace qvt::modern::adt {
namespace {

using fixtures::ByteVec;
using fixtures::Payload;

constexpr uint32_t kHeightsAt = 256 * 12;

void PutU16(ByteVec& bytes, size_t at, uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); }
void PutU32(ByteVec& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

struct Patched {
  uint16_t type;
  uint16_t format;
  uint32_t vertexAt;
};

// The data with instance k patched to expected[k % 3] and nothing else changed.
ByteVec WithInstances(ByteVec data, uint32_t instancesAt, uint32_t count, const Patched (&expected)[3]) {
  for (uint32_t k = 0; k < count; ++k) {
    const size_t at = instancesAt + 24 * size_t{k};
    PutU16(data, at, expected[k % 3].type);
    PutU16(data, at + 2, expected[k % 3].format);
    PutU32(data, at + 20, expected[k % 3].vertexAt);
  }
  return data;
}

// The shape of a hostile tile, scaled down: 256 headers name the same 5 instances, which
// name the same 4 heights. Heights a first visit turns down leave format 2 and offset 0; a
// second visit would have read the header words at offset 0 as heights and taken them.
TEST(Liquids, SharedInstancesArePatchedOnce) {
  struct Case {
    const char* name;
    bool lastHeightBad;
    Patched expected[3];  // types 101, 1, 586 in turn
  } const cases[] = {
      {"usable heights", false, {{2, 2, 0}, {1, 0, kHeightsAt}, {4, 0, kHeightsAt}}},
      {"a NaN among the heights", true, {{2, 2, 0}, {1, 2, 0}, {4, 2, 0}}},
  };
  for (const Case& c : cases) {
    const ByteVec input = fixtures::SharedLiquids(5, 1, 1, c.lastHeightBad);
    std::vector<uint8_t> data = input;
    PatchLiquids(data);
    EXPECT_EQ(data, WithInstances(input, kHeightsAt + 16, 5, c.expected)) << c.name;
  }
}

// Instance A's record lies inside instance B's heights: its vertex format 0x7F80 makes one
// height infinite until A is patched (water: format 2), after which B's heights are usable.
TEST(Liquids, LaterChecksSeeEarlierPatches) {
  constexpr uint32_t kA = kHeightsAt + 8;
  Payload data;
  constexpr uint32_t kB = kA + 24;
  data.U32(kA).U32(1).U32(0).U32(kB).U32(1).U32(0);  // header 0: A; header 1: B
  data.Zeros(kHeightsAt - 24);
  data.F32(1.0f).F32(2.0f);                                   // B's first two heights
  data.U16(0x0000).U16(0x7F80).Zeros(16).U32(0);              // A, type 0 (not water)...
  data.U16(1).U16(3).F32(0).F32(0).U8(0).U8(0).U8(1).U8(1).U32(0).U32(kHeightsAt);  // B
  std::vector<uint8_t> bytes = data.Bytes();
  PutU16(bytes, kA, 101);  // ...make A water: patched without a height check
  PatchLiquids(bytes);
  EXPECT_EQ(bytes[kA], 2);            // A: water
  EXPECT_EQ(bytes[kA + 2], 2);        // A: format 2
  EXPECT_EQ(bytes[kB + 2], 0);        // B: heights 1, 2, a tiny denormal and 0: kept
  EXPECT_EQ(bytes[kB + 20], kHeightsAt & 0xFF);
}

TEST(LiquidHeights, RunsOfEveryAlignmentFollowPatches) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint8_t> data = Payload().F32(1).F32(4095.9f).F32(kNaN).F32(-2).F32(4096.0f).F32(3).F32(0).Bytes();
  LiquidHeights heights(data);
  EXPECT_TRUE(heights.Usable(0, 2));
  EXPECT_FALSE(heights.Usable(0, 3));
  EXPECT_TRUE(heights.Usable(12, 1));
  EXPECT_FALSE(heights.Usable(12, 2));
  EXPECT_TRUE(heights.Usable(20, 2));
  EXPECT_FALSE(heights.Usable(24, 2));   // past the end
  EXPECT_FALSE(heights.Usable(29, 0));   // starts past the end
  EXPECT_FALSE(heights.Usable(2, 1));    // bytes 2..5: the top of 1.0f under 4095.9f's bottom, huge
  EXPECT_TRUE(heights.Usable(22, 1));    // the top of 3.0f under 0.0f's bottom: a denormal
  EXPECT_TRUE(heights.Usable(3, 0));
  data[11] = 0x00;                       // the NaN becomes a small number
  heights.Patched(11, 1);
  EXPECT_TRUE(heights.Usable(0, 4));
  EXPECT_FALSE(heights.Usable(0, 5));
  data[19] = 0x7F;                       // 4096.0 becomes NaN
  data[18] = 0xFF;
  heights.Patched(18, 2);
  EXPECT_FALSE(heights.Usable(16, 1));
  data[19] = 0x45;                       // and back to 4096.0's neighbourhood, below it
  data[18] = 0x7F;
  heights.Patched(18, 2);
  EXPECT_TRUE(heights.Usable(16, 2));
}

}  // namespace
}  // namespace qvt::modern::adt
