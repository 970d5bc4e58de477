// DXT1 textures of drop-in models become DXT5 with alpha from luminance (the flag the
// provider sets for textures its model lists). Each block below was worked out by hand from
// the conversion rules: decode, Y = 77 R + 151 G + 28 B, alpha 0 below Y 4096 else
// min(2 (Y >> 8), 287) - 32, colours times alpha / 255, nearest alpha of the fixed palette
// and nearest colour of the endpoints' palette, the lower index winning every tie.

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/dds_writer.h"
#include "fixtures/chunk_builder.h"
#include "textures/dds_to_blp.h"

namespace qvt::modern::assets::textures::dds {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Dxt1Block(uint16_t c0, uint16_t c1, uint32_t indices) {
  return fixtures::Payload().U16(c0).U16(c1).U32(indices).Bytes();
}

TEST(DropInDds, LuminanceAlphaTiesAndThreshold) {
  const struct {
    const char* what;
    Bytes source;
    Bytes expected;
  } cases[] = {
      // Pixels (82,32,41) (32,8,98) (65,24,60) (48,16,79): alphas 64, 18, 48, 32. Alpha 18 is
      // as near to 0 (index 1) as to 36 (index 7); premultiplied (12,4,11) is as near to
      // endpoint (16,8,8) (index 0) as to (10,5,5) (index 2).
      {"alpha and colour ties", Dxt1Block(0x5105, 0x204C, 0xE4E4E4E4),
       {0xFF, 0x00, 0xCE, 0xEF, 0xFC, 0xCE, 0xEF, 0xFC, 0x41, 0x10, 0x00, 0x00, 0x8C, 0x8C, 0x8C, 0x8C}},
      // Pixel 2 is (5,14,57): Y = 4095, just below the threshold; pixel 0 (8,0,0) is dark
      // with Y = 616.
      {"luminance 4095", Dxt1Block(0x0800, 0x0175, 0xE4E4E4E4),
       {0xFF, 0x00, 0x71, 0x1E, 0xE7, 0x71, 0x1E, 0xE7, 0x44, 0x00, 0x00, 0x00, 0xD1, 0xD1, 0xD1, 0xD1}},
      // c0 <= c1: endpoints (139,222,16) and (172,44,148) (5 and 6 bits times 255 / 31 and
      // 255 / 63), entry 2 their mean (155,133,82) rounded down, entry 3 black.
      {"three-colour block", Dxt1Block(0x8EE2, 0xA972, 0xE4E4E4E4),
       {0xFF, 0x00, 0xA0, 0x02, 0x2A, 0xA0, 0x02, 0x2A, 0xEB, 0x8E, 0x00, 0x00, 0x6C, 0x6C, 0x6C, 0x6C}},
      // (0,0,230): alpha 18 everywhere, index 1.
      {"alpha 18", Dxt1Block(0x001C, 0x001C, 0),
       {0xFF, 0x00, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // (0,121,246): alpha 164, as near to 146 (index 4) as to 182 (index 3).
      {"alpha 164", Dxt1Block(0x03DE, 0x03DE, 0),
       {0xFF, 0x00, 0xDB, 0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0x73, 0x02, 0x73, 0x02, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    fixtures::DdsFixture fixture = fixtures::Dds("DXT1", 4, 4, 1);
    fixture.levels = {c.source};
    const Bytes dds = fixtures::MakeDds(fixture);
    Bytes blp;
    ASSERT_TRUE(DdsToBlp(dds.data(), dds.size(), blp, true)) << c.what;
    ASSERT_EQ(blp.size(), 1172u + 16) << c.what;
    EXPECT_EQ(Bytes(blp.begin() + 1172, blp.end()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qvt::modern::assets::textures::dds
