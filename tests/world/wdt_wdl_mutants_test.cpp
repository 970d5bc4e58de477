// Edges of the WDT and WDL fixes that the table tests leave open: where the size and magic
// checks fall.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "world/wdl_fix.h"
#include "world/wdt_fix.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;

TEST(FixWdtEdges, AFileOfMverAndMphdAloneHasItsFlagsCleared) {
  // 12 bytes of MVER, 8 of MPHD header, 40 of MPHD: flags at 20, MAIN would start at 60.
  Bytes wdt = fixtures::BuildWdt(0x8F, {});
  wdt.resize(60);
  Bytes out;
  ASSERT_TRUE(FixWdt(wdt, false, out));
  Bytes expected = wdt;
  expected[20] = 0x0F;
  EXPECT_EQ(out, expected);
}

TEST(FixWdtEdges, OnlyTheFlagsWordOfMphdChanges) {
  // Flags 0xFFFFFFFF, then every other MPHD byte (24 to 51) a value of its own.
  Bytes wdt = fixtures::BuildWdt(0xFFFFFFFF, {});
  for (size_t at = 24; at < 52; ++at) wdt[at] = static_cast<uint8_t>(at);
  Bytes out;
  ASSERT_TRUE(FixWdt(wdt, false, out));
  Bytes expected = wdt;
  expected[20] = 0x0F;
  expected[21] = expected[22] = expected[23] = 0;
  EXPECT_EQ(out, expected);
}

TEST(FixWdtEdges, TheLastMainEntryIsMaskedAndBytesAfterMainAreKept) {
  // Entry 4095 (flags 0x103) ends the file, or 8 bytes of 0xFF follow MAIN.
  for (const size_t after : {0, 8}) {
    SCOPED_TRACE(after);
    Bytes wdt = fixtures::BuildWdt(0x0F, {{4095, 0x103}});
    ASSERT_EQ(wdt.size(), 60u + 4096 * 8);
    wdt.insert(wdt.end(), after, 0xFF);
    Bytes out;
    ASSERT_TRUE(FixWdt(wdt, false, out));
    Bytes expected = wdt;
    expected[60 + 8 * 4095] = 0x01;
    EXPECT_EQ(out, expected);
  }
}

TEST(FixWdtEdges, TileZeroIsTheFirstPresentTile) {
  uint32_t x = 9, y = 9;
  ASSERT_TRUE(FirstPresentTile(fixtures::BuildWdt(0, {{0, 1}, {70, 1}}), x, y));
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
}

TEST(FixWdlEdges, OnlyAFileThatOpensWithMverIsReshaped) {
  // A foreign chunk and an offset table: reshaped behind an MVER, left alone without one.
  const auto build = [](bool version) {
    ChunkFileBuilder b;
    if (version) b.Add("MVER", Payload().U32(18));
    b.Add("MLDX", Payload().U32(1));
    b.Add("MAOF", Bytes(4096 * 4, 0));
    return b.Build();
  };
  const struct {
    const char* name;
    bool version;
    bool reshaped;
  } cases[] = {{"MVER first", true, true}, {"no MVER", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = {4};
    EXPECT_EQ(FixWdl(build(c.version), out), c.reshaped);
    if (!c.reshaped) {
      EXPECT_EQ(out, Bytes{4});
    }
  }
}

TEST(FixWdlEdges, AFileOverSixtyFourKibibytesIsReshapedWhole) {
  // 80 tiles of MARE, MAOE and MAHO: about 100 KiB in and nearly as much out; the growth
  // allowance is added to the input's size, not taken from it.
  fixtures::WdlSpec spec{4, 18, false, {}};
  for (uint32_t tile = 0; tile < 80; ++tile) spec.tiles.push_back({tile, true, true, false});
  const Bytes wdl = fixtures::BuildWdl(spec);
  ASSERT_GT(wdl.size(), 65536u + 16384u);
  Bytes out;
  ASSERT_TRUE(FixWdl(wdl, out));
  EXPECT_EQ(fixtures::ValidateLegacyWdl(out), std::vector<std::string>{});
}

TEST(FixWdlEdges, AMahoRightAfterTheMareIsCopied) {
  // No MAOE between them: the holes chunk still follows its heights.
  const Bytes wdl = fixtures::BuildWdl({4, 18, true, {{5, false, true, false}}});
  const Bytes maho(wdl.end() - 40, wdl.end());  // the last chunk: 8-byte header, 16 u16 of holes
  ASSERT_EQ(Bytes(maho.begin(), maho.begin() + 8), (Bytes{'O', 'H', 'A', 'M', 32, 0, 0, 0}));
  Bytes out;
  ASSERT_TRUE(FixWdl(wdl, out));
  EXPECT_EQ(Bytes(out.end() - 40, out.end()), maho);
}

TEST(FixWdlEdges, AnOffsetPastTheTableOf4096IsNotFollowed) {
  // MAOF with a 4097th entry naming the MARE after it: only 4,096 tiles exist.
  constexpr uint32_t kMareAt = 12 + 12 + 8 + 4097 * 4;
  ChunkFileBuilder b;
  b.Add("MVER", Payload().U32(18));
  b.Add("MLDX", Payload().U32(1));
  b.Add("MAOF", Payload().Zeros(4096 * 4).U32(kMareAt));
  b.Add("MARE", Bytes(1090, 0x11));
  const Bytes wdl = b.Build();
  ASSERT_EQ(wdl[kMareAt], 'E');
  Bytes out;
  ASSERT_TRUE(FixWdl(wdl, out));
  // MVER, empty MWMO, MWID and MODF, then the table of zeros: no height chunk follows.
  Bytes expected = {'R', 'E', 'V', 'M', 4, 0, 0, 0, 18, 0, 0, 0};
  for (const char* tag : {"OMWM", "DIWM", "FDOM"}) {
    expected.insert(expected.end(), tag, tag + 4);
    expected.insert(expected.end(), 4, 0);
  }
  expected.insert(expected.end(), {'F', 'O', 'A', 'M', 0, 0x40, 0, 0});
  expected.resize(expected.size() + 4096 * 4, 0);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace qvt::modern::adt
