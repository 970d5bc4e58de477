/*
 * Checks TranscodeBlp against a table of BLP2 fixtures built by MakeBlp2. An accepted input must
 * keep the first eight header bytes, the width, the height and everything between the header and
 * its first level. Bytes 8 to 10 become 2, 8 and 7. The filled slots are packed end to end from
 * the input's first level offset. Each slot's bytes are predicted by ExpectedLevel, which reorders
 * the fixture's pixels into blocks and runs the step-by-step reference compressor, so the
 * transcoder must match it exactly. Rejected cases only need a false return.
 */
#include "textures/blp_transcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "blp_test_util.h"
#include "dxt5_reference.h"
#include "fixtures/blp_writer.h"

namespace qvt::modern::assets::textures::blp {
namespace {

using fixtures::Blp2Fixture;
using fixtures::ByteVec;
using test::HeaderOf;
using test::SlotBytes;

// DXT5 of one level as the transcoder must write it: blocks row by row, pixels past the edge
// repeating the last column and row, source bytes B, G, R, A.
ByteVec ExpectedLevel(const ByteVec& pixels, uint32_t w, uint32_t h, unsigned bpp, bool alpha) {
  ByteVec out;
  // The division rounds up, so a 5 x 3 level gives 2 x 1 blocks.
  for (uint32_t by = 0; by < (h + 3) / 4; ++by) {
    for (uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
      uint8_t block[64];
      for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
          // Clamping repeats the edge pixels: in a 5-wide level, block column 1 reads columns 4,
          // 5, 6 and 7 as 4, 4, 4 and 4.
          const uint32_t row = std::min(4 * by + y, h - 1), col = std::min(4 * bx + x, w - 1);
          const uint8_t* s = pixels.data() + (row * w + col) * bpp;
          uint8_t* d = block + 16 * y + 4 * x;
          // The source order is B, G, R, so byte 2 goes first to give the R, G, B, A order that
          // the reference compressor reads.
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          // Without source alpha every pixel is opaque, whatever a fourth byte holds; 24-bit
          // sources have no fourth byte.
          d[3] = alpha ? s[3] : 255;
        }
      }
      uint8_t encoded[16];
      test::ReferenceCompressBlock(block, encoded);
      out.insert(out.end(), encoded, encoded + 16);
    }
  }
  return out;
}

struct TranscodeCase {
  std::string name;
  Blp2Fixture fixture;
  bool accepted;
  std::vector<unsigned> filled;  // slots the output holds, in order
  // Whether ExpectedLevel reads the fourth source byte as alpha; it is left false for 24-bit
  // sources and for alpha depth 0.
  bool sourceAlpha = false;
};

std::vector<TranscodeCase> Cases() {
  std::vector<TranscodeCase> cases;
  cases.push_back({"5 x 3, 32-bit with alpha", fixtures::BgraTexture(5, 3, 3, 4), true, {0, 1, 2}, true});
  cases.push_back({"24-bit source", fixtures::BgraTexture(9, 6, 4, 3), true, {0, 1, 2, 3}});
  {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 4, 4);
    fixture.alphaDepth = 0;
    cases.push_back({"32-bit with alpha depth 0", fixture, true, {0, 1, 2, 3}});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(16, 8, 5, 4);
    fixture.levels[2].clear();
    cases.push_back({"empty middle slot", fixture, true, {0, 1, 3, 4}, true});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(16, 8, 5, 4);
    fixture.sizeFields[3] = 1;  // the size field is not what decides; the dimensions are
    fixture.storeOrder = {0, 1, 2, 4, 3};
    // The levels are stored as 0, 1, 2, 4, 3 after the 148-byte header: 128 + 32 + 8 + 1 pixels at
    // 4 bytes each, then slot 3's 2 x 1 pixels less one byte. Slot 3 runs one byte past the end,
    // so the output stops after slot 2 even though slot 4 fits.
    fixture.cutAt = 148 + (16 * 8 + 8 * 4 + 4 * 2 + 1) * 4 + 2 * 1 * 4 - 1;
    cases.push_back({"a slot that does not fit ends the chain", fixture, true, {0, 1, 2}, true});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(16, 16, 2, 4);
    // Level 0 of a 16 x 16 texture at 4 bytes a pixel is 1024 bytes; the file ends one byte short
    // of it, and the input is still accepted with no slots.
    fixture.cutAt = 148 + 16 * 16 * 4 - 1;
    cases.push_back({"level 0 does not fit: every slot empty", fixture, true, {}, true});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 2, 4);
    // Nonzero bytes between the header and level 0 must be copied unchanged, as the comparison of
    // that range in the loop below checks.
    fixture.palette = ByteVec(1024, 0x77);
    cases.push_back({"palette area kept", fixture, true, {0, 1}, true});
  }
  // The sizes are 128, 320 and 63 bytes for 64 pixels; none equals 192 or 256, so each input is
  // refused.
  for (uint32_t size : {8u * 8 * 2, 8u * 8 * 5, 8u * 8 - 1}) {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 1, 4);
    fixture.sizeFields[0] = size;
    cases.push_back({"level-0 size " + std::to_string(size) + " is not 3 or 4 bytes a pixel", fixture, false, {}});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 1, 4);
    fixture.compression = 2;
    cases.push_back({"already DXT", fixture, false, {}});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 1, 4);
    fixture.type = 0;
    cases.push_back({"type 0", fixture, false, {}});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 1, 4);
    fixture.height = 0;
    cases.push_back({"zero height", fixture, false, {}});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 1, 4);
    fixture.offsetFields[0] = 100;
    cases.push_back({"level-0 offset inside the header", fixture, false, {}});
  }
  {
    Blp2Fixture fixture = fixtures::BgraTexture(8, 8, 1, 4);
    fixture.offsetFields[0] = 100000;
    cases.push_back({"level-0 offset past the end", fixture, false, {}});
  }
  return cases;
}

TEST(TranscodeBlp, Table) {
  for (const TranscodeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ByteVec input = fixtures::MakeBlp2(c.fixture);
    // The output starts with junk, so the final size check fails if an accepted run leaves any of
    // it behind.
    ByteVec out = {1, 2, 3};
    ASSERT_EQ(TranscodeBlp(input, out), c.accepted);
    if (!c.accepted) continue;
    const Blp2Header in = HeaderOf(input), header = HeaderOf(out);
    EXPECT_EQ(ByteVec(out.begin(), out.begin() + 8), ByteVec(input.begin(), input.begin() + 8));
    EXPECT_EQ(out[8], 2);
    EXPECT_EQ(out[9], 8);
    EXPECT_EQ(out[10], 7);
    EXPECT_EQ(out[11], input[11]);
    EXPECT_EQ(header.width, in.width);
    EXPECT_EQ(header.height, in.height);
    EXPECT_EQ(ByteVec(out.begin() + kBlp2HeaderSize, out.begin() + in.mipOffsets[0]),
              ByteVec(input.begin() + kBlp2HeaderSize, input.begin() + in.mipOffsets[0]));
    // The source bytes per pixel, 3 or 4, are recovered from level 0's length.
    const auto bpp = static_cast<unsigned>(c.fixture.levels[0].size() / (uint64_t{in.width} * in.height));
    uint64_t expectedOffset = in.mipOffsets[0];
    for (unsigned i = 0; i < 16; ++i) {
      SCOPED_TRACE("slot " + std::to_string(i));
      if (std::find(c.filled.begin(), c.filled.end(), i) == c.filled.end()) {
        EXPECT_EQ(header.mipOffsets[i], 0u);
        EXPECT_EQ(header.mipSizes[i], 0u);
        continue;
      }
      // Each slot halves the dimensions with a floor of 1, so a 16 x 8 texture is 1 x 1 at slot 4.
      const uint32_t w = std::max<uint32_t>(1, in.width >> i), h = std::max<uint32_t>(1, in.height >> i);
      // Filled slots follow each other with no gap, so an empty slot takes no room in the output.
      EXPECT_EQ(header.mipOffsets[i], expectedOffset);
      EXPECT_EQ(SlotBytes(out, i), ExpectedLevel(c.fixture.levels[i], w, h, bpp, c.sourceAlpha));
      expectedOffset += header.mipSizes[i];
    }
    // Nothing may follow the last filled slot.
    EXPECT_EQ(out.size(), expectedOffset);
  }
}

TEST(TranscodeBlp, OpaqueSourcesStartEveryBlockWithFullAlpha) {
  for (unsigned bpp : {3u, 4u}) {
    Blp2Fixture fixture = fixtures::BgraTexture(12, 8, 1, bpp);
    fixture.alphaDepth = 0;
    ByteVec out;
    ASSERT_TRUE(TranscodeBlp(fixtures::MakeBlp2(fixture), out));
    const ByteVec level = SlotBytes(out, 0);
    // A 12 x 8 level holds 3 x 2 blocks.
    ASSERT_EQ(level.size(), 6u * 16);
    for (size_t b = 0; b < level.size(); b += 16) {
      // With every alpha at 255, both alpha endpoints are 255 and each pixel takes index 0, so
      // every block's alpha half is 255, 255 and six zero bytes.
      EXPECT_EQ(ByteVec(level.begin() + b, level.begin() + b + 8), (ByteVec{255, 255, 0, 0, 0, 0, 0, 0}));
    }
  }
}

}  // namespace
}  // namespace qvt::modern::assets::textures::blp
