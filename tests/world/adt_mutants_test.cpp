// Edges of the terrain merge that the table tests leave open: the packed 4-bit alpha of
// every cell value in either nibble, an MDID of a single FileDataID, liquid heights of a
// single float, a placement table shorter than a record, and the sibling name of a name of
// four characters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/terrain_fixtures.h"
#include "formats/chunk_reader.h"
#include "world/adt_alpha.h"
#include "world/adt_host.h"
#include "world/adt_liquid_heights.h"
#include "world/adt_merge.h"
#include "world/adt_placements.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;

// The 4-bit level nearest to a cell value: round(value * 15 / 255) = round(value / 17).
uint8_t Nearest4(unsigned value) { return static_cast<uint8_t>((2 * value + 17) / 34); }

TEST(PackAlpha4Edges, EveryValueInEitherNibbleTakesTheNearestLevel) {
  // Pair k holds k % 256 in its even cell and 255 - k % 256 in its odd cell.
  Bytes cells(2 * kPackedAlphaBytes);
  for (uint32_t k = 0; k < kPackedAlphaBytes; ++k) {
    cells[2 * k] = static_cast<uint8_t>(k);
    cells[2 * k + 1] = static_cast<uint8_t>(255 - k % 256);
  }
  Bytes packed(kPackedAlphaBytes);
  PackAlpha4(cells.data(), packed.data());
  for (uint32_t k = 0; k < 256; ++k) {
    EXPECT_EQ(packed[k], Nearest4(k) | Nearest4(255 - k) << 4) << "pair " << k;
  }
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 256), Bytes(packed.end() - 256, packed.end()));
}

TEST(MergeSplitAdtEdges, AnMdidOfOneIdGivesItsName) {
  fixtures::SplitTileOptions options;
  options.textures = fixtures::TextureSource::kMdid;
  options.textureCount = 1;
  const fixtures::SplitTile tile = fixtures::MakeSplitTile(options);
  ASSERT_EQ(tile.textureNames.size(), 1u);
  Bytes out;
  ASSERT_TRUE(MergeSplitAdt(tile.root, tile.tex, tile.obj, out, "World\\Maps\\Test\\Test_1_2.adt",
                            ResolveCtx{fixtures::FixtureResolve, nullptr}));
  assets::common::Chunk mtex;
  ASSERT_TRUE(assets::common::FirstChunk(out, assets::common::ReversedTag("MTEX"), mtex));
  std::string expected = tile.textureNames[0];
  expected.push_back('\0');
  EXPECT_EQ(std::string(mtex.payload.begin(), mtex.payload.end()), expected);
}

TEST(LiquidHeightsEdges, DataOfExactlyOneFloatIsJudged) {
  // 1.0f, a NaN and 4096.0f as the only float of the data.
  const struct {
    Bytes data;
    bool usable;
  } cases[] = {{{0x00, 0x00, 0x80, 0x3F}, true}, {{0x00, 0x00, 0xC0, 0x7F}, false}, {{0x00, 0x00, 0x80, 0x45}, false}};
  for (const auto& c : cases) {
    LiquidHeights heights(c.data);
    EXPECT_EQ(heights.Usable(0, 1), c.usable) << int{c.data[3]};
  }
}

TEST(RebuildFdidPlacementsEdges, APlacementTableShorterThanOneRecordIsKeptAsRead) {
  // 1 and 35 bytes of a 36-byte doodad record (flags at 34): no whole record, bytes kept.
  for (const uint32_t size : {1u, 35u}) {
    SCOPED_TRACE(size);
    const Bytes data(size, 0xA5);
    const PlacementRebuild r = rebuildFdidPlacements(data.data(), size, 36, 34, 0x0007, "missing.m2", ResolveCtx{});
    EXPECT_EQ(r.entries, data);
    EXPECT_TRUE(r.names.empty());
  }
}

TEST(SiblingNameEdges, AFourCharacterNameIsAllExtension) {
  EXPECT_EQ(SiblingName(".adt", "_tex0.adt"), "_tex0.adt");
  EXPECT_EQ(SiblingName("adt", "_obj0.adt"), "adt_obj0.adt");
}

}  // namespace
}  // namespace qvt::modern::adt
