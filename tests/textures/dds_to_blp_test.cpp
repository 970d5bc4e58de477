/*
 * Tests DdsToBlp on DDS files built by MakeDds. The copy path for DXT1, DXT3 and DXT5 places the
 * levels unchanged into BLP2 slots, after a 148-byte header and a zeroed 1024-byte area. The file
 * also covers the inputs the converter refuses, huge claimed dimensions, and the flag that
 * rebuilds DXT1 as DXT5 with luminance alpha. Header fields, slot offsets and slot bytes are read
 * back through HeaderOf and SlotBytes and compared with the DDS level bytes they came from. Alpha
 * depth and type follow the FourCC: 0 and 0 for copied DXT1, 8 and 1 for DXT3, 8 and 7 for DXT5
 * and for converted DXT1.
 */
#include "textures/dds_to_blp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blp_test_util.h"
#include "fixtures/chunk_builder.h"
#include "fixtures/dds_writer.h"

namespace qvt::modern::assets::textures::dds {
namespace {

using fixtures::ByteVec;
using fixtures::DdsFixture;
using test::HeaderOf;
using test::SlotBytes;

// The flag defaults to false, so copy-path tests leave DXT1 unconverted.
bool Convert(const ByteVec& dds, ByteVec& out, bool flag = false) {
  return DdsToBlp(dds.data(), dds.size(), out, flag);
}

// The level data of a DDS file made by MakeDds, split by the given sizes.
std::vector<ByteVec> DdsLevels(const ByteVec& dds, const std::vector<uint32_t>& sizes) {
  std::vector<ByteVec> levels;
  // The level data starts after the 4-byte magic and the 124-byte DDS header.
  size_t at = 128;
  for (uint32_t size : sizes) {
    levels.emplace_back(dds.begin() + static_cast<ptrdiff_t>(at), dds.begin() + static_cast<ptrdiff_t>(at + size));
    at += size;
  }
  return levels;
}

struct CopyCase {
  std::string name;
  DdsFixture fixture;
  std::vector<uint32_t> sizes;  // of the levels the output holds
  // The alpha depth and alpha type the output header must carry.
  uint8_t alphaDepth, alphaType;
};

std::vector<CopyCase> CopyCases() {
  std::vector<CopyCase> cases;
  cases.push_back({"256 x 256 DXT5, 9 mips", fixtures::Dds("DXT5", 256, 256, 9),
                   {65536, 16384, 4096, 1024, 256, 64, 16, 16, 16}, 8, 7});
  cases.push_back({"mip count 0 is one level", fixtures::Dds("DXT3", 8, 4, 0), {32}, 8, 1});
  // A 3 x 5 image rounds up to 1 x 2 blocks of 8 bytes, which is 16; the 1 x 2 and 1 x 1 levels
  // are one block each.
  cases.push_back({"3 x 5 DXT1, 3 mips", fixtures::Dds("DXT1", 3, 5, 3), {16, 8, 8}, 0, 0});
  {
    DdsFixture fixture = fixtures::Dds("DXT1", 16, 16, 3);
    // Level 0 is 128 bytes and level 1 needs 32, but the file ends one byte short of that. Only
    // the first level is kept, and the conversion still succeeds.
    fixture.cutAt = 128 + 128 + 31;
    cases.push_back({"second level cut short", fixture, {128}, 0, 0});
  }
  {
    // 20 mips claimed and 20 levels present: at most 16 are read.
    DdsFixture fixture = fixtures::Dds("DXT5", 4, 4, 20);
    // Twenty levels of one 16-byte block are present, but the output stops at 16 slots.
    fixture.levels.assign(20, ByteVec(16, 0x42));
    cases.push_back({"mip count 20", fixture, std::vector<uint32_t>(16, 16), 8, 7});
  }
  {
    // Zero dimensions still count as one block.
    DdsFixture fixture = fixtures::Dds("DXT5", 0, 0, 1);
    fixture.levels = {ByteVec(16, 9)};
    cases.push_back({"width and height 0 take one block", fixture, {16}, 8, 7});
  }
  return cases;
}

TEST(DdsToBlp, CopyPathTable) {
  for (const CopyCase& c : CopyCases()) {
    SCOPED_TRACE(c.name);
    const ByteVec dds = fixtures::MakeDds(c.fixture);
    // Junk in the output beforehand must be replaced; the final size check catches any that
    // remains.
    ByteVec out = {9, 9};
    ASSERT_TRUE(Convert(dds, out));
    const auto header = HeaderOf(out);
    EXPECT_EQ(header.magic, blp::kBlp2Magic);
    EXPECT_EQ(header.type, 1u);
    EXPECT_EQ(header.compression, 2);
    EXPECT_EQ(header.alphaDepth, c.alphaDepth);
    EXPECT_EQ(header.alphaType, c.alphaType);
    EXPECT_EQ(header.hasMips, 1);
    EXPECT_EQ(header.width, c.fixture.width);
    EXPECT_EQ(header.height, c.fixture.height);
    // The 1024 bytes between the header and the level data must all be zero.
    EXPECT_EQ(ByteVec(out.begin() + 148, out.begin() + 1172), ByteVec(1024, 0));
    const std::vector<ByteVec> levels = DdsLevels(dds, c.sizes);
    uint32_t offset = 1172;
    for (unsigned i = 0; i < 16; ++i) {
      SCOPED_TRACE("slot " + std::to_string(i));
      if (i < c.sizes.size()) {
        EXPECT_EQ(header.mipOffsets[i], offset);
        EXPECT_EQ(header.mipSizes[i], c.sizes[i]);
        EXPECT_EQ(SlotBytes(out, i), levels[i]);
        offset += c.sizes[i];
      } else {
        EXPECT_EQ(header.mipOffsets[i], 0u);
        EXPECT_EQ(header.mipSizes[i], 0u);
      }
    }
    EXPECT_EQ(out.size(), offset);
  }
}

TEST(DdsToBlp, RejectedInputsLeaveTheOutputAlone) {
  const ByteVec good = fixtures::MakeDds(fixtures::Dds("DXT5", 4, 4, 1));
  ByteVec badMagic = good;
  // This breaks the fourth magic byte.
  badMagic[3] = 'X';
  ByteVec uncompressed = good;
  // Byte 84 is the start of the pixel format's FourCC: 4 bytes of magic plus 80 into the header.
  // Zeroing it leaves no FourCC the converter knows.
  uncompressed[84] = 0;
  const std::vector<std::pair<std::string, ByteVec>> inputs = {
      {"DX10", fixtures::MakeDds(fixtures::Dds("DX10", 4, 4, 1))},
      {"127 bytes", ByteVec(good.begin(), good.begin() + 127)},
      {"bad magic", badMagic},
      {"no FourCC", uncompressed},
  };
  for (const auto& [name, dds] : inputs) {
    SCOPED_TRACE(name);
    for (bool flag : {false, true}) {
      ByteVec out = {1, 2, 3, 4};
      EXPECT_FALSE(Convert(dds, out, flag));
      // A refused input must leave the output untouched, whichever flag is passed.
      EXPECT_EQ(out, (ByteVec{1, 2, 3, 4}));
    }
  }
}

TEST(DdsToBlp, HugeDimensionsInATinyFileGiveNoLevelAndNoLargeAllocation) {
  // The sizes derived from 0xFFFFFFFF x 0xFFFFFFFF far exceed the 64 bytes present, so no level
  // fits. The output is just the 1172 bytes of header and zero area, and the capacity bound shows
  // nothing was reserved from the claimed sizes.
  DdsFixture fixture = fixtures::Dds("DXT5", 0xFFFFFFFF, 0xFFFFFFFF, 16);
  fixture.levels = {ByteVec(64, 1)};
  for (const char* fourCC : {"DXT1", "DXT5"}) {
    fixture.fourCC = fourCC;
    for (bool flag : {false, true}) {
      ByteVec out;
      ASSERT_TRUE(Convert(fixtures::MakeDds(fixture), out, flag));
      EXPECT_EQ(out.size(), 1172u);
      EXPECT_EQ(test::FilledSlots(out), 0u);
      EXPECT_LT(out.capacity(), 65536u);
    }
  }
}

ByteVec Dxt1Block(uint16_t c0, uint16_t c1, uint32_t indices) {
  // Two 16-bit 565 endpoints, then 32 bits of 2-bit pixel indices.
  return fixtures::Payload().U16(c0).U16(c1).U32(indices).Bytes();
}

struct ConversionCase {
  std::string name;
  ByteVec source;
  ByteVec expected;
};

TEST(DdsToBlp, LuminanceAlphaConversionGoldens) {
  // Each expected block is the alpha endpoints, six bytes of alpha indices, the colour endpoints
  // and four bytes of colour indices. For transparent black, alpha 0 takes entry 1 everywhere, and
  // index 1 in 3-bit fields repeats as 0x49, 0x92, 0x24. Equal zero colour endpoints leave all
  // colour indices at 0.
  const std::vector<ConversionCase> cases = {
      {"white", Dxt1Block(0xFFFF, 0, 0),
       {0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"c0 <= c1, index 3: transparent black", Dxt1Block(0, 0xFFFF, 0xFFFFFFFF),
       {0xFF, 0x00, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"four entries per row", Dxt1Block(0xFFFF, 0, 0xE4E4E4E4),
       {0xFF, 0x00, 0x08, 0x88, 0x80, 0x08, 0x88, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4}},
      // Greens only; each row holds the four source entries 255, 170, 226, 198 (63 and 42 of
      // 6 bits: 42 * 255 / 63 = 170, (510 + 170) / 3 = 226, (255 + 340) / 3 = 198). Their
      // luminance alphas 255, 168, 234, 200 (min(2 * (151g >> 8), 287) - 32) take alpha
      // entries 0, 3 (182), 2 (219), 3 (182): 0x698 a row. Premultiplied: 255, 112, 207, 155,
      // so the endpoints pack to 63 << 5 and 28 << 5 and widen to 255 and 113; the encoder's
      // entries are 255, 113, (510 + 113) / 3 = 207 and (255 + 2 * 113) / 3 = 160. Green 155
      // lies nearer 160 than 113: index 3 (with 3 * 113 the fourth entry would be 198 and
      // 155 would take index 1).
      {"fourth entry weighs the second endpoint twice", Dxt1Block(0x07E0, 0x0540, 0xE4E4E4E4),
       {0xFF, 0x00, 0x98, 0x86, 0x69, 0x98, 0x86, 0x69, 0xE0, 0x07, 0x80, 0x03, 0xE4, 0xE4, 0xE4, 0xE4}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    DdsFixture fixture = fixtures::Dds("DXT1", 4, 4, 1);
    fixture.levels = {c.source};
    ByteVec out;
    ASSERT_TRUE(Convert(fixtures::MakeDds(fixture), out, true));
    const auto header = HeaderOf(out);
    // A converted block always gets alpha depth 8 and alpha type 7, and a 4 x 4 image takes one
    // 16-byte block.
    EXPECT_EQ(header.alphaDepth, 8);
    EXPECT_EQ(header.alphaType, 7);
    EXPECT_EQ(header.mipSizes[0], 16u);
    EXPECT_EQ(SlotBytes(out, 0), c.expected);
  }
}

TEST(DdsToBlp, ConversionWalksLevelsAndBlocksInOrder) {
  // 8 x 4 DXT1 with 2 levels: two blocks, then one; the second block is white, the rest black.
  DdsFixture fixture = fixtures::Dds("DXT1", 8, 4, 2);
  ByteVec data = Dxt1Block(0, 0, 0);
  const ByteVec white = Dxt1Block(0xFFFF, 0, 0);
  data.insert(data.end(), white.begin(), white.end());
  data.insert(data.end(), white.begin(), white.end());
  // Both levels are given as one run of bytes. An 8 x 4 level takes the first two blocks, and its
  // 4 x 2 next level takes the third.
  fixture.levels = {data};
  ByteVec out;
  ASSERT_TRUE(Convert(fixtures::MakeDds(fixture), out, true));
  const ByteVec level0 = SlotBytes(out, 0), level1 = SlotBytes(out, 1);
  ASSERT_EQ(level0.size(), 32u);
  ASSERT_EQ(level1.size(), 16u);
  // Byte 8 of a converted block is the low byte of its first colour endpoint: 0 for black and 0xFF
  // for white.
  EXPECT_EQ(level0[8], 0x00);   // black block first
  EXPECT_EQ(level0[24], 0xFF);  // white block second
  EXPECT_EQ(level1[8], 0xFF);
  // Level 1 starts right after level 0's 32 converted bytes.
  EXPECT_EQ(HeaderOf(out).mipOffsets[1], 1172u + 32);
}

TEST(DdsToBlp, TheFlagLeavesDxt3AndDxt5AsTheyAre) {
  for (const char* fourCC : {"DXT3", "DXT5"}) {
    const ByteVec dds = fixtures::MakeDds(fixtures::Dds(fourCC, 8, 8, 4));
    ByteVec plain, flagged;
    ASSERT_TRUE(Convert(dds, plain, false));
    ASSERT_TRUE(Convert(dds, flagged, true));
    // The flag only changes DXT1, so both runs must produce identical files.
    EXPECT_EQ(plain, flagged);
  }
}

}  // namespace
}  // namespace qvt::modern::assets::textures::dds
