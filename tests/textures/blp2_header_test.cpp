/*
 * Checks that Blp2Header is read and written at fixed little-endian offsets, then runs a table of
 * CapBlpMips cases built from fixture textures. Each case says whether the cap applies and, if it
 * does, how many levels are dropped, the new size and how many slots are kept. The table test
 * checks the carried header fields, the unchanged palette area, kept slots packed back to back
 * from the first offset, and the output length.
 */
#include "textures/blp2_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blp_test_util.h"
#include "fixtures/blp_writer.h"

namespace qvt::modern::assets::textures::blp {
namespace {

using fixtures::Blp2Fixture;
using fixtures::ByteVec;
using test::HeaderOf;
using test::SlotBytes;

// Every field gets distinct bytes, so a shifted or swapped field shows up; for example, width
// 0x01020304 must appear as 4, 3, 2, 1 at bytes 12 to 15.
TEST(Blp2Header, ReadsAndWritesEveryFieldAtItsOffset) {
  ByteVec bytes(kBlp2HeaderSize, 0);
  Blp2Header header;
  header.compression = 3;
  header.alphaDepth = 8;
  header.alphaType = 7;
  header.hasMips = 1;
  header.width = 0x01020304;
  header.height = 0x05060708;
  header.mipOffsets[15] = 0xA0B0C0D0;
  header.mipSizes[0] = 0x11223344;
  WriteBlp2Header(header, bytes);
  const ByteVec expectedStart = {'B', 'L', 'P', '2', 1, 0, 0, 0, 3, 8, 7, 1, 4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(ByteVec(bytes.begin(), bytes.begin() + 20), expectedStart);
  // Sixteen offsets follow the 20 fixed bytes at 20..83 and the sizes at 84..147, so
  // mipOffsets[15] sits at 80 and mipSizes[0] at 84.
  EXPECT_EQ(ByteVec(bytes.begin() + 80, bytes.begin() + 88), (ByteVec{0xD0, 0xC0, 0xB0, 0xA0, 0x44, 0x33, 0x22, 0x11}));
  Blp2Header back;
  ASSERT_TRUE(ReadBlp2Header(bytes, back));
  EXPECT_EQ(back.width, header.width);
  EXPECT_EQ(back.mipOffsets[15], header.mipOffsets[15]);
  EXPECT_EQ(back.mipSizes[0], header.mipSizes[0]);
  // 147 bytes, one short of a full header, must be rejected.
  EXPECT_FALSE(ReadBlp2Header(ByteVec(147, 0), back));
}

// drop, width, height and kept are checked only when capped is true; the shorter cases leave them
// at 0.
struct CapCase {
  std::string name;
  Blp2Fixture fixture;
  uint32_t cap;
  bool capped;
  uint32_t drop = 0;  // levels dropped
  uint32_t width = 0, height = 0;
  unsigned kept = 0;
};

std::vector<CapCase> CapCases() {
  std::vector<CapCase> cases;
  // Going from 4096 to 1024 takes two halvings, so 2 levels are dropped and 13 - 2 = 11 are kept.
  cases.push_back({"4096 square, 13 levels, cap 1024", fixtures::Dxt5Texture(4096, 4096, 13), 1024, true, 2, 1024, 1024, 11});
  cases.push_back({"2048 x 512 fits cap 2048", fixtures::Dxt5Texture(2048, 512, 12), 2048, false});
  // The height halves 2 to 1 to 0 but is expected as 1, so a dimension does not go below 1.
  cases.push_back({"4096 x 2 to 1024 x 1", fixtures::Dxt5Texture(4096, 2, 13), 1024, true, 2, 1024, 1, 11});
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    // With cap 64, level 2 would become the new level 0, so emptying it makes the cap decline.
    fixture.levels[2].clear();
    cases.push_back({"empty slot at the first kept level", fixture, 64, false});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    fixture.sizeFields[4] = 1u << 30;
    // Slots 0 and 1 come from input levels 2 and 3; level 4's size runs past the file, so only 2
    // slots are kept.
    cases.push_back({"level k + 2 runs past the end", fixture, 64, true, 2, 64, 64, 2});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    fixture.levels[5].clear();
    // Dropping level 1 keeps levels 1 to 4; the empty level 5 ends the chain, giving 4 kept slots.
    cases.push_back({"an empty slot ends the chain", fixture, 128, true, 1, 128, 128, 4});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 128, 9);
    fixture.palette = ByteVec(1024, 0x5A);
    cases.push_back({"palette area of 1024 bytes", fixture, 128, true, 1, 128, 64, 8});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    fixture.storeOrder = {8, 3, 1, 0, 7, 2, 6, 4, 5};
    fixture.gap = 5;
    // 256 down to 32 drops 3 levels, leaving 6 of 9, however the levels are laid out in the file.
    cases.push_back({"levels stored out of order with gaps", fixture, 32, true, 3, 32, 32, 6});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    fixture.offsetFields[0] = 147;
    // 147 lies inside the 148-byte header.
    cases.push_back({"first offset below 148", fixture, 64, false});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    fixture.offsetFields[0] = 1u << 30;
    cases.push_back({"first offset past the end", fixture, 64, false});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(1u << 17, 1, 1);
    fixture.sizeFields = {{15, 16}, {16, 16}};
    fixture.offsetFields = {{15, 148}};
    // A width of 2^17 capped to 1 needs 17 halvings, more than the slots allow.
    cases.push_back({"more than 15 levels to drop", fixture, 1, false});
  }
  {
    // 2048 x 1 with every slot on level 0's bytes: one copy per kept slot would make the
    // capped file many times the texture.
    Blp2Fixture fixture = fixtures::BgraTexture(2048, 1, 1, 4);
    // Slots 1 to 15 all point at level 0's bytes, right after the header.
    for (unsigned slot = 1; slot < 16; ++slot) {
      fixture.offsetFields[slot] = kBlp2HeaderSize;
      fixture.sizeFields[slot] = 2048 * 4;
    }
    cases.push_back({"every slot on the same bytes", fixture, 1024, false});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    fixture.width = 0;
    cases.push_back({"zero width", fixture, 64, false});
  }
  {
    Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    fixture.cutAt = 147;
    cases.push_back({"shorter than a header", fixture, 64, false});
  }
  return cases;
}

TEST(CapBlpMips, Table) {
  for (const CapCase& c : CapCases()) {
    SCOPED_TRACE(c.name);
    const ByteVec input = fixtures::MakeBlp2(c.fixture);
    // Starting out as {7} shows that a declined cap leaves out untouched.
    ByteVec out = {7};
    ASSERT_EQ(CapBlpMips(input, out, c.cap), c.capped);
    if (!c.capped) {
      EXPECT_EQ(out, ByteVec{7});  // untouched
      continue;
    }
    const Blp2Header in = HeaderOf(input), header = HeaderOf(out);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.compression, in.compression);
    EXPECT_EQ(header.alphaType, in.alphaType);
    EXPECT_EQ(header.hasMips, in.hasMips);
    // Header tail bytes and palette area come across unchanged.
    EXPECT_EQ(ByteVec(out.begin() + kBlp2HeaderSize, out.begin() + in.mipOffsets[0]),
              ByteVec(input.begin() + kBlp2HeaderSize, input.begin() + in.mipOffsets[0]));
    // Sixty-four bits keep the sum of 32-bit sizes from wrapping around.
    uint64_t expectedOffset = in.mipOffsets[0];
    for (unsigned i = 0; i < 16; ++i) {
      SCOPED_TRACE("slot " + std::to_string(i));
      if (i < c.kept) {
        EXPECT_EQ(header.mipOffsets[i], expectedOffset);
        // Kept slot i must hold the bytes of input slot drop + i.
        EXPECT_EQ(SlotBytes(out, i), SlotBytes(input, c.drop + i));
        EXPECT_FALSE(SlotBytes(out, i).empty());
        expectedOffset += header.mipSizes[i];
      } else {
        EXPECT_EQ(header.mipOffsets[i], 0u);
        EXPECT_EQ(header.mipSizes[i], 0u);
      }
    }
    // The file must end right after the last kept level.
    EXPECT_EQ(out.size(), expectedOffset);
  }
}

// The first kept level lands right after the 148-byte header and the 1024-byte palette area: 148 +
// 1024 = 1172.
TEST(CapBlpMips, PaletteAreaOf1024BytesPutsTheFirstKeptLevelAt1172) {
  Blp2Fixture fixture = fixtures::Dxt5Texture(2048, 2048, 12);
  fixture.palette = ByteVec(1024, 0);
  ByteVec out;
  ASSERT_TRUE(CapBlpMips(fixtures::MakeBlp2(fixture), out, 1024));
  EXPECT_EQ(HeaderOf(out).mipOffsets[0], 1172u);
}

}  // namespace
}  // namespace qvt::modern::assets::textures::blp
