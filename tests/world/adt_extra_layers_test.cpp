// The alpha of layers past the fourth, as ATL2 carries them: a layer without the alpha flag
// has none even when its map chunk holds an MCAL, and a layer whose successor's alpha offset
// lies before its own runs to the end of MCAL, as the last layer does.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "world/adt_merge.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;

// {flags, alpha offset} of each layer of map chunk 3; its MCAL counts up from 0.
using Layers = std::vector<std::pair<uint32_t, uint32_t>>;

Bytes TextureFile(const Layers& layers) {
  Payload mcly;
  for (const auto& [flags, offset] : layers) mcly.U32(0).U32(flags).U32(offset).U32(0);
  Bytes mcal(3000);  // from offset 100, 2,900 bytes: a 4-bit map
  for (size_t k = 0; k < mcal.size(); ++k) mcal[k] = static_cast<uint8_t>(k * 7);
  ChunkFileBuilder chunk3;
  chunk3.Add("MCLY", mcly);
  chunk3.Add("MCAL", mcal);
  const Bytes chunk3Data = chunk3.Build();
  ChunkFileBuilder b;
  b.Add("MTEX", Payload().Text("X\\A.blp"));
  for (uint32_t m = 0; m < 256; ++m) b.Add("MCNK", m == 3 ? chunk3Data : Bytes{});
  return b.Build();
}

// The packed alpha of the first extra layer in ATL2: after the count (4 bytes), the map-chunk
// index (2), the layer count and shadow flag (1 each), that layer's name ("x\\a.blp" and its
// length byte), flags and effect id (4 each).
Bytes FirstExtraAlpha(const Layers& layers) {
  const fixtures::SplitTile demo = fixtures::MakeDemoSplitTile();
  Bytes out;
  EXPECT_TRUE(MergeSplitAdt(demo.root, TextureFile(layers), {}, out, "t", ResolveCtx{fixtures::FixtureResolve, nullptr}));
  fixtures::ParsedAdt parsed;
  EXPECT_TRUE(fixtures::ParseLegacyAdt(out, parsed));
  if (parsed.top.count("ATL2") == 0) return {};
  const auto atl2 = parsed.top.at("ATL2");
  constexpr size_t kAlphaAt = 4 + 2 + 1 + 1 + 1 + 7 + 4 + 4;
  if (atl2.size() < kAlphaAt + 2048 || atl2[7] != 0) return {};
  return Bytes(atl2.begin() + kAlphaAt, atl2.begin() + kAlphaAt + 2048);
}

TEST(ExtraLayerAlpha, NoAlphaFlagMeansNoAlphaThoughMcalIsThere) {
  const Layers layers = {{0, 0}, {0x100, 0}, {0x100, 0}, {0x100, 0}, {0x0C4, 0}};
  EXPECT_EQ(FirstExtraAlpha(layers), Bytes(2048, 0xFF));
}

TEST(ExtraLayerAlpha, AnOffsetBeforeItsOwnEndsTheLayerAtTheEndOfMcal) {
  const Layers last = {{0, 0}, {0x100, 0}, {0x100, 0}, {0x100, 0}, {0x100, 100}};
  Layers followed = last;
  followed.push_back({0x100, 50});  // a sixth layer whose alpha lies before the fifth's
  const Bytes alone = FirstExtraAlpha(last);
  ASSERT_EQ(alone.size(), 2048u);
  EXPECT_NE(alone, Bytes(2048, 0xFF));
  EXPECT_EQ(FirstExtraAlpha(followed), alone);
}

}  // namespace
}  // namespace qvt::modern::adt
