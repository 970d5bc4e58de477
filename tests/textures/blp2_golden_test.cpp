// BLP2 files rewritten by the mip cap and the BGRA transcoder, byte for byte: every header
// field has a value of its own, so a field written at the wrong offset, dropped or swapped
// changes a byte the test names. The expected files are written out from the BLP2 layout.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fixtures/blp_writer.h"
#include "fixtures/chunk_builder.h"
#include "textures/blp2_header.h"
#include "textures/blp_transcode.h"

namespace qvt::modern::assets::textures::blp {
namespace {

using fixtures::ByteVec;
using fixtures::Payload;

ByteVec Filled(size_t n, uint8_t first) {
  ByteVec bytes(n);
  for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(first + k);
  return bytes;
}

ByteVec Concat(std::initializer_list<ByteVec> parts) {
  ByteVec all;
  for (const ByteVec& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Magic and the eight fixed fields, then the given slots (the rest 0).
Payload HeaderStart(uint32_t type, uint8_t compression, uint8_t alphaDepth, uint8_t alphaType, uint8_t hasMips,
                    uint32_t width, uint32_t height, const std::vector<uint32_t>& offsets,
                    const std::vector<uint32_t>& sizes) {
  Payload p;
  p.Text("BLP2", false).U32(type).U8(compression).U8(alphaDepth).U8(alphaType).U8(hasMips).U32(width).U32(height);
  for (size_t i = 0; i < 16; ++i) p.U32(i < offsets.size() ? offsets[i] : 0);
  for (size_t i = 0; i < 16; ++i) p.U32(i < sizes.size() ? sizes[i] : 0);
  return p;
}

fixtures::Blp2Fixture Texture(uint32_t type, uint8_t compression, uint8_t alphaDepth, uint8_t alphaType,
                              uint8_t hasMips, uint32_t width, uint32_t height, ByteVec palette) {
  fixtures::Blp2Fixture fixture;
  fixture.type = type;
  fixture.compression = compression;
  fixture.alphaDepth = alphaDepth;
  fixture.alphaType = alphaType;
  fixture.hasMips = hasMips;
  fixture.width = width;
  fixture.height = height;
  fixture.palette = std::move(palette);
  return fixture;
}

TEST(Blp2Golden, CapKeepsEveryHeaderByteButSizesAndSlots) {
  // 16 x 4 with five levels stored out of order (level 0 first) behind a 12-byte palette area; type 0x31,
  // alpha depth 8, alpha type 7 and has-mips 5 must all survive the cap.
  fixtures::Blp2Fixture fixture = Texture(0x31, 2, 8, 7, 5, 16, 4, Filled(12, 0xA0));
  fixture.levels = {Filled(64, 0x10), Filled(32, 0x50), Filled(16, 0x70), Filled(16, 0x80), Filled(16, 0x90)};
  fixture.storeOrder = {0, 3, 1, 4, 2};
  fixture.gap = 3;
  const ByteVec input = fixtures::MakeBlp2(fixture);

  // Cap 4 drops two levels: 4 x 1, then levels 3 and 4, back to back from 148 + 12.
  const ByteVec expected = Concat({HeaderStart(0x31, 2, 8, 7, 5, 4, 1, {160, 176, 192}, {16, 16, 16}).Bytes(),
                                   Filled(12, 0xA0), Filled(16, 0x70), Filled(16, 0x80), Filled(16, 0x90)});
  ByteVec out;
  ASSERT_TRUE(CapBlpMips(input, out, 4));
  EXPECT_EQ(out, expected);
}

// 8 x 4 pixels of B, G, R, A: the left block one colour, the right block another.
ByteVec TwoBlockPixels() {
  Payload p;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (x < 4) {
        p.U8(0x10).U8(0x80).U8(0xF8).U8(0x90);
      } else {
        p.U8(0x08).U8(0x24).U8(0x40).U8(0x30);
      }
    }
  }
  return p.Bytes();
}

TEST(Blp2Golden, TranscodeRewritesThreeHeaderBytesAndTheSlots) {
  // Type 1 and BGRA (compression 3) are required; any alpha depth but 0 means the pixels'
  // alpha is used. Compression, alpha depth and alpha type become 2, 8 and 7; has-mips 6 and
  // the palette area travel unchanged.
  // Level 1 (4 x 2) of one colour.
  ByteVec level1;
  for (int i = 0; i < 8; ++i) level1.insert(level1.end(), {0xFF, 0x00, 0x08, 0xC8});
  fixtures::Blp2Fixture fixture = Texture(1, 3, 4, 3, 6, 8, 4, Filled(5, 0xB0));
  fixture.levels = {TwoBlockPixels(), level1};
  const ByteVec input = fixtures::MakeBlp2(fixture);

  // A block of one colour: both alpha endpoints that alpha, colour endpoints equal, all
  // indices 0. RGB565 by truncation: (0xF8, 0x80, 0x10) -> 0xFC02, (0x40, 0x24, 0x08) -> 0x4121,
  // (0x08, 0x00, 0xFF) -> 0x081F.
  const ByteVec left = Payload().U8(0x90).U8(0x90).Zeros(6).U16(0xFC02).U16(0xFC02).Zeros(4).Bytes();
  const ByteVec right = Payload().U8(0x30).U8(0x30).Zeros(6).U16(0x4121).U16(0x4121).Zeros(4).Bytes();
  const ByteVec small = Payload().U8(0xC8).U8(0xC8).Zeros(6).U16(0x081F).U16(0x081F).Zeros(4).Bytes();
  const ByteVec expected = Concat({HeaderStart(1, 2, 8, 7, 6, 8, 4, {153, 185}, {32, 16}).Bytes(), Filled(5, 0xB0),
                                   left, right, small});
  ByteVec out;
  ASSERT_TRUE(TranscodeBlp(input, out));
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace qvt::modern::assets::textures::blp
