// Whole BLP2 files made from DDS images, byte for byte: the header written field by field,
// the zero palette area and the level data. The converted DXT1 blocks were worked out from
// the conversion's rules (colours widened by x 255 / 31 and x 255 / 63, alpha 0 below
// luminance 4096 and min(2 (Y >> 8), 287) - 32 above, the alpha palette 255, 0, 219, 182,
// 146, 109, 73, 36, premultiplied colours), not from the converter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/dds_writer.h"
#include "textures/dds_to_blp.h"

namespace qvt::modern::assets::textures::dds {
namespace {

using fixtures::ByteVec;
using fixtures::Payload;

ByteVec Concat(std::initializer_list<ByteVec> parts) {
  ByteVec all;
  for (const ByteVec& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The BLP2 header of a converted image: compression 2, has-mips 1, the levels from 1172 on.
ByteVec Header(uint8_t alphaDepth, uint8_t alphaType, uint32_t width, uint32_t height,
               const std::vector<uint32_t>& sizes) {
  Payload header;
  header.Text("BLP2", false).U32(1).U8(2).U8(alphaDepth).U8(alphaType).U8(1).U32(width).U32(height);
  uint32_t at = 1172;
  for (size_t i = 0; i < 16; ++i) {
    header.U32(i < sizes.size() ? at : 0);
    if (i < sizes.size()) at += sizes[i];
  }
  for (size_t i = 0; i < 16; ++i) header.U32(i < sizes.size() ? sizes[i] : 0);
  return header.Bytes();
}

// Four DXT1 blocks and what each becomes as a DXT5 block with luminance alpha.
// A: c0 <= c1, so three colours and black; its pixels use the (c0 + c1) / 2 entry (alpha 200,
//    between 219 and 182) and colours whose green widens from 6 bits to values a shift misses.
// B: c0 <= c1 again, with red and blue that a shift would widen differently, and a dark entry
//    (Y 3872, under 4096) that must come out black with alpha 0.
// C: four colours, one of alpha 54 (between 73 and 36).
// D: colours about Y 4096: 3504 and 4095 below it (alpha 0), 4837 and 5684 above (alpha 4, 12).
const ByteVec kBlockA = {0x06, 0x07, 0x12, 0x4B, 0xE2, 0x3B, 0xE7, 0xB2};
const ByteVec kBlockB = {0x81, 0x10, 0x3C, 0xF8, 0x1F, 0xC5, 0x64, 0x79};
const ByteVec kBlockC = {0xC5, 0x36, 0xB3, 0x30, 0x50, 0x57, 0x3C, 0xBD};
const ByteVec kBlockD = {0x42, 0x18, 0xE1, 0x10, 0xD5, 0x1D, 0x9F, 0xB3};
const ByteVec kConvertedA = {0xFF, 0x00, 0xC3, 0x92, 0x05, 0xE1, 0x32, 0x64,
                             0xCB, 0x2E, 0x00, 0x00, 0x62, 0x19, 0x6D, 0x92};
const ByteVec kConvertedB = {0xFF, 0x00, 0xC9, 0xB2, 0x25, 0x99, 0x37, 0x67,
                             0x13, 0xB0, 0x00, 0x00, 0x45, 0x50, 0x31, 0x1C};
const ByteVec kConvertedC = {0xFF, 0x00, 0xC0, 0xDF, 0xFF, 0x68, 0xF1, 0x76,
                             0xC7, 0x36, 0x24, 0x08, 0x50, 0x57, 0x3C, 0xBD};
const ByteVec kConvertedD = {0xFF, 0x00, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(DdsToBlpGolden, WholeFiles) {
  const ByteVec dxt1Level0 = Concat({kBlockA, kBlockB, kBlockC, kBlockD});  // 16 x 4
  const ByteVec dxt1Level1 = Concat({kBlockD, kBlockB});                    // 8 x 2
  const ByteVec dxt3Level0(64, 0x3C), dxt3Level1(32, 0xC3);
  const ByteVec dxt5Level0 = Concat({ByteVec(16, 0x51), ByteVec(16, 0x15)});  // 8 x 4
  const struct {
    const char* name;
    fixtures::DdsFixture dds;
    bool flag;
    ByteVec expected;
  } cases[] = {
      {"DXT1 rebuilt as DXT5 with luminance alpha", {"DXT1", 16, 4, 2, {dxt1Level0, dxt1Level1}, {}}, true,
       Concat({Header(8, 7, 16, 4, {64, 32}), ByteVec(1024, 0), kConvertedA, kConvertedB, kConvertedC, kConvertedD,
               kConvertedD, kConvertedB})},
      {"DXT1 copied", {"DXT1", 16, 4, 2, {dxt1Level0, dxt1Level1}, {}}, false,
       Concat({Header(0, 0, 16, 4, {32, 16}), ByteVec(1024, 0), dxt1Level0, dxt1Level1})},
      {"DXT3 copied whatever the flag", {"DXT3", 16, 4, 2, {dxt3Level0, dxt3Level1}, {}}, true,
       Concat({Header(8, 1, 16, 4, {64, 32}), ByteVec(1024, 0), dxt3Level0, dxt3Level1})},
      {"DXT5 of mip count 0: one level, has-mips still 1", {"DXT5", 8, 4, 0, {dxt5Level0}, {}}, false,
       Concat({Header(8, 7, 8, 4, {32}), ByteVec(1024, 0), dxt5Level0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec dds = fixtures::MakeDds(c.dds);
    ByteVec out;
    ASSERT_TRUE(DdsToBlp(dds.data(), dds.size(), out, c.flag));
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace qvt::modern::assets::textures::dds
