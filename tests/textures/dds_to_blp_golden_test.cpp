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

// Seven DXT1 blocks and what each becomes as a DXT5 block with luminance alpha.
// A: c0 <= c1, so three colours and black; its pixels use the (c0 + c1) / 2 entry (alpha 200,
//    between 219 and 182) and colours whose green widens from 6 bits to values a shift misses.
// B: c0 <= c1 again, with red and blue that a shift would widen differently, and a dark entry
//    (Y 3872, under 4096) that must come out black with alpha 0.
// C: four colours, one of alpha 54 (between 73 and 36).
// D: colours about Y 4096: 3504 and 4095 below it (alpha 0), 4837 and 5684 above (alpha 4, 12).
// E: c0 <= c1 with blue and red apart in the (c0 + c1) / 2 entry; the premultiplied colours'
//    endpoints widen from 5 and 6 bits again when the colour indices are chosen.
// F: c0 == c1, so still three colours and black, with index 3 in use; alpha 18 lies as far
//    from 36 as from 0 and takes the lower index.
// G: a premultiplied colour as far from two palette entries, which takes the lower index.
struct Conversion {
  const char* block;      // 8 bytes of DXT1, in hex
  const char* converted;  // the 16 bytes of DXT5 it becomes
};
const Conversion kA = {"0607124be23be7b2", "ff00c39205e13264cb2e000062196d92"};
const Conversion kB = {"81103cf81fc56479", "ff00c9b22599376713b000004550311c"};
const Conversion kC = {"c536b33050573cbd", "ff00c0dfff68f176c736240850573cbd"};
const Conversion kD = {"4218e110d51d9fb3", "ff004992244992240000000000000000"};
const Conversion kE = {"9f03e5b68bae194d", "ff00018100008810f3b60000b9a6eab6"};
const Conversion kF = {"550855087f713b77", "ff004992244992240100000015101111"};
const Conversion kG = {"c137aca456960448", "ff00000000000000cca7a134aaaafbbb"};

ByteVec Hex(const char* text) {
  ByteVec bytes;
  for (const char* p = text; p[0] != 0 && p[1] != 0; p += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
  }
  return bytes;
}

// The DXT1 blocks, or what they become, back to back.
ByteVec Blocks(std::initializer_list<Conversion> blocks, bool converted) {
  ByteVec all;
  for (const Conversion& c : blocks) {
    const ByteVec bytes = Hex(converted ? c.converted : c.block);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

TEST(DdsToBlpGolden, WholeFiles) {
  // 16 x 8, two rows of four blocks.
  const ByteVec dxt1Level0 = Blocks({kA, kB, kC, kD, kE, kF, kG, kA}, false);
  const ByteVec dxt1Level1 = Blocks({kD, kB}, false);  // 8 x 4
  const ByteVec dxt3Level0(128, 0x3C), dxt3Level1(32, 0xC3);
  const ByteVec dxt5Level0 = Concat({ByteVec(16, 0x51), ByteVec(16, 0x15)});  // 8 x 4
  const struct {
    const char* name;
    fixtures::DdsFixture dds;
    bool flag;
    ByteVec expected;
  } cases[] = {
      {"DXT1 rebuilt as DXT5 with luminance alpha", {"DXT1", 16, 8, 2, {dxt1Level0, dxt1Level1}, {}}, true,
       Concat({Header(8, 7, 16, 8, {128, 32}), ByteVec(1024, 0),
               Blocks({kA, kB, kC, kD, kE, kF, kG, kA, kD, kB}, true)})},
      {"DXT1 copied", {"DXT1", 16, 8, 2, {dxt1Level0, dxt1Level1}, {}}, false,
       Concat({Header(0, 0, 16, 8, {64, 16}), ByteVec(1024, 0), dxt1Level0, dxt1Level1})},
      {"DXT3 copied whatever the flag", {"DXT3", 16, 8, 2, {dxt3Level0, dxt3Level1}, {}}, true,
       Concat({Header(8, 1, 16, 8, {128, 32}), ByteVec(1024, 0), dxt3Level0, dxt3Level1})},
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
