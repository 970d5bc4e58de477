// Edges of the world-object chunk helpers and the group translation that the table tests
// leave open: a chunk header that ends exactly at the end of the file, a one-byte chunk, and
// an MPY2 of a single polygon.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/wmo_builder.h"
#include "formats/chunk_reader.h"
#include "world/wmo_group.h"
#include "world/wmo_iff.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;

TEST(IffEdges, TheChunkAfterVersionNeedsItsWholeHeaderAndNoMore) {
  // MVER with 4 bytes (12 in all), then an 8-byte header with no data: 20 bytes.
  fixtures::ChunkFileBuilder b;
  b.Add("MVER", fixtures::Payload().U32(17));
  b.Add("MOHD", ByteVec{});
  const ByteVec file = b.Build();
  ASSERT_EQ(file.size(), 20u);
  uint64_t at = 0;
  ASSERT_TRUE(common::iff::ChunkAfterVersion(file, at));
  EXPECT_EQ(at, 12u);
  EXPECT_FALSE(common::iff::ChunkAfterVersion(ByteVec(file.begin(), file.end() - 1), at));
}

TEST(IffEdges, EmitWritesAOneByteChunk) {
  std::vector<uint8_t> out;
  const uint8_t data[] = {0xAB};
  common::iff::Emit(out, common::ReversedTag("MOPY"), data, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{'Y', 'P', 'O', 'M', 1, 0, 0, 0, 0xAB}));
}

TEST(WmoGroupEdges, AnMpy2OfOnePolygonBecomesMopy) {
  std::vector<fixtures::wmo::Chunk> chunks = fixtures::wmo::LegacyGroupChunks({{0, 0, 0}, {1, 2, 3}, {4, 5, 6}});
  std::erase_if(chunks, [](const fixtures::wmo::Chunk& c) { return c.letters == "MOPY"; });
  chunks.push_back({"MPY2", fixtures::wmo::Polygons2({{0x0102, 0x0304}})});
  ByteVec out;
  ASSERT_TRUE(TranslateWmoGroup(fixtures::wmo::Group({.flags = 0x8, .batchCount = 1, .batchCount2 = 1}, chunks), out));
  const ByteVec mogp = test::wmo::ChunkData(out, "MOGP");
  // Flags from byte 0, material from byte 2 of the 4-byte entry.
  EXPECT_EQ(test::wmo::ChunkData(ByteVec(mogp.begin() + 68, mogp.end()), "MOPY"), (ByteVec{0x02, 0x04}));
}

}  // namespace
}  // namespace qvt::modern::assets::wmo
