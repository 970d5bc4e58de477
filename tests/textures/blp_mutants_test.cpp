// Edges of the BLP2 mip cap and the BGRA transcoder that the table tests leave open: which
// slot ends a kept chain, and the magic a transcoded file must carry.

#include <gtest/gtest.h>

#include <vector>

#include "blp_test_util.h"
#include "fixtures/blp_writer.h"
#include "textures/blp2_header.h"
#include "textures/blp_transcode.h"

namespace qvt::modern::assets::textures::blp {
namespace {

using fixtures::ByteVec;
using test::HeaderOf;
using test::SlotBytes;

TEST(CapBlpMipsEdges, ASlotWithOnlyItsOffsetOrOnlyItsSizeEndsTheChain) {
  // 256 x 256 capped to 128: slots 1 and 2 are kept, slot 3 lacks one of its two fields.
  const struct {
    const char* name;
    bool zeroOffset;
  } cases[] = {{"offset 0, size set", true}, {"size 0, offset set", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::Blp2Fixture fixture = fixtures::Dxt5Texture(256, 256, 9);
    (c.zeroOffset ? fixture.offsetFields : fixture.sizeFields)[3] = 0;
    const ByteVec input = fixtures::MakeBlp2(fixture);
    ByteVec out;
    ASSERT_TRUE(CapBlpMips(input, out, 128));
    const Blp2Header header = HeaderOf(out);
    EXPECT_EQ(SlotBytes(out, 0), SlotBytes(input, 1));
    EXPECT_EQ(SlotBytes(out, 1), SlotBytes(input, 2));
    for (unsigned slot = 2; slot < 16; ++slot) {
      EXPECT_EQ(header.mipOffsets[slot], 0u) << "slot " << slot;
      EXPECT_EQ(header.mipSizes[slot], 0u) << "slot " << slot;
    }
    EXPECT_EQ(out.size(), header.mipOffsets[1] + header.mipSizes[1]);
  }
}

TEST(TranscodeBlpEdges, AnotherMagicIsNotTranscoded) {
  ByteVec input = fixtures::MakeBlp2(fixtures::BgraTexture(4, 4, 1, 4));
  ByteVec out = {7};
  ASSERT_TRUE(TranscodeBlp(input, out));  // the same file as BLP2
  input[3] = '1';
  out = {7};
  EXPECT_FALSE(TranscodeBlp(input, out));
  EXPECT_EQ(out, ByteVec{7});
}

}  // namespace
}  // namespace qvt::modern::assets::textures::blp
