/*
 * Tests three M2 layout helpers: compressing a rotation component to 16 bits, the M2Header view of
 * count/offset array pairs, and the ArrayUsable bounds check. The rotation cases pin the mapping.
 * The component is clamped to [-1,1], scaled by 32767 and rounded away from zero, then 32767 is
 * added, and NaN goes to the midpoint. For example, 0.5 gives 16384 + 32767 = 49151.
 */
#include "formats/m2_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qvt::structure::m2 {
namespace {

TEST(M2Layout, CompressedRotationComponents) {
  const struct {
    float component;
    uint16_t stored;
  } cases[] = {
      {0.0f, 32767},
      {1.0f, 65534},
      {-1.0f, 0},
      {1.5f, 65534},     // clamped
      {-1.5f, 0},        // clamped
      {0.5f, 49151},     // 16383.5 rounds away from zero
      {-0.5f, 16383},    // -16383.5 rounds away from zero
      {std::numeric_limits<float>::quiet_NaN(), 32767},
      {std::numeric_limits<float>::infinity(), 65534},
      {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CompressRotationComponent(c.component), c.stored) << c.component;
}

TEST(M2Layout, HeaderViewReadsAndWritesUnaligned) {
  uint8_t bytes[kHeaderSize + 1] = {};
  const M2Header h{bytes + 1};  // an image that starts at an odd address
  h.SetArray(header::kParticles, {3, 0x1234});
  EXPECT_EQ(h.Count(header::kParticles), 3u);
  EXPECT_EQ(h.Offset(header::kParticles), 0x1234u);
  // The particles pair is stored at header offset 0x128 (count) and 0x12C (offset), low byte
  // first, counted from the image start at bytes + 1.
  EXPECT_EQ(bytes[1 + 0x128], 3);
  EXPECT_EQ(bytes[1 + 0x12C], 0x34);
  EXPECT_EQ(bytes[1 + 0x12D], 0x12);
  uint8_t rotation[8];
  StoreCompressedRotation(rotation, 0.0f, 1.0f, -1.0f, 0.5f);
  EXPECT_EQ(LoadU16LE(rotation), 32767);
  EXPECT_EQ(LoadU16LE(rotation + 2), 65534);
  EXPECT_EQ(LoadU16LE(rotation + 4), 0);
  EXPECT_EQ(LoadU16LE(rotation + 6), 49151);
}

TEST(M2Layout, ArraysInsideTheImage) {
  // The arguments are image size, {count, offset} and element size. 80 + 2 x 10 = 100 fits, 80 + 3
  // x 10 does not, and a zero count or a zero offset is refused.
  EXPECT_TRUE(ArrayUsable(100, {2, 80}, 10));
  EXPECT_FALSE(ArrayUsable(100, {3, 80}, 10));
  EXPECT_FALSE(ArrayUsable(100, {0, 80}, 10));
  EXPECT_FALSE(ArrayUsable(100, {1, 0}, 10));
  // Here offset + count x size overflows 32 bits, and the check must still refuse it.
  EXPECT_FALSE(ArrayUsable(0xFFFFFFFF, {0xFFFFFFFF, 0xFFFFFFF0}, 0xFFFFFFFF));
}

}  // namespace
}  // namespace qvt::structure::m2
