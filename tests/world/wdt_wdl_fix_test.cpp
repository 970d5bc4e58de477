/*
 * Checks FirstPresentTile, FixWdt and FixWdl on files built by the fixtures, reading results back
 * with ByteReader and the chunk walkers. FixWdt keeps the input's size and rewrites the MPHD flags
 * word and MAIN entries at fixed offsets. FixWdl builds a new file, checked by tag order, version,
 * MAOF entries and copied MARE bytes. Output buffers start with a sentinel, so a test can tell an
 * emptied buffer from one left untouched. The allocation probe bounds what FixWdl asks for before
 * it declines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/db2_alloc_probe.h"  // replaces the allocation functions of this executable
#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "formats/byte_reader.h"
#include "formats/chunk_reader.h"
#include "world/wdl_fix.h"
#include "world/wdt_fix.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using Bytes = std::vector<uint8_t>;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;

TEST(FirstPresentTile, Table) {
  // 130 is 2 * 64 + 2, so x 2, y 2; tile 900 also has bit 0, but the lower index is found first.
  const Bytes index130 = fixtures::BuildWdt(0, {{130, 1}, {900, 1}});
  // Entry value 2 lacks bit 0, so no tile counts as present.
  const Bytes none = fixtures::BuildWdt(0, {{5, 2}});
  Bytes noVersion = index130;
  // Overwriting the first tag byte leaves no MVER, which is enough to reject the file.
  noVersion[0] = 'X';
  const struct {
    const char* name;
    Bytes wdt;
    bool found;
    uint32_t x, y;
  } cases[] = {
      {"tile 130", index130, true, 2, 2},
      {"no tile marks bit 0", none, false, 0, 0},
      {"one byte short", Bytes(index130.begin(), index130.end() - 1), false, 0, 0},
      {"no MVER", noVersion, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start at 99 so a found tile must really write both coordinates.
    uint32_t x = 99, y = 99;
    EXPECT_EQ(FirstPresentTile(c.wdt, x, y), c.found);
    if (c.found) {
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
    }
  }
}

// Flags 0x8F lose 0x80 and give 0x0F; split also clears 0x04, giving 0x0B. In MAIN the low byte
// keeps only bit 0 and higher bytes stay: 0x3 becomes 1 and 0x102 becomes 0x100.
TEST(FixWdt, Table) {
  const struct {
    const char* name;
    uint32_t mphd;
    std::vector<fixtures::WdtTile> tiles;
    bool split;
    bool changed;
    uint32_t wantMphd;
  } cases[] = {
      {"flags 0x8F, not split", 0x8F, {}, false, true, 0x0F},
      {"flags 0x8F, split", 0x8F, {}, true, true, 0x0B},
      {"high bits cleared", 0x10000, {}, false, true, 0},
      {"MAIN low bytes masked", 0x0F, {{7, 0x3}, {8, 0x102}}, false, true, 0x0F},
      {"already legacy", 0x0F, {{7, 1}, {9, 0}}, false, false, 0x0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wdt = fixtures::BuildWdt(c.mphd, c.tiles);
    Bytes out = {1};
    EXPECT_EQ(FixWdt(wdt, c.split, out), c.changed);
    if (!c.changed) {
      // When nothing changes, FixWdt empties out rather than leaving the sentinel.
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), wdt.size());
    ByteReader r(out);
    // Offset 20 is MPHD's flags word: 12 bytes of MVER, then the 8-byte MPHD header.
    EXPECT_EQ(r.U32At(20), c.wantMphd);
    // 60 + 8 * i is MAIN entry i: 12 bytes of MVER, a 40-byte MPHD and MAIN's 8-byte header come
    // first.
    EXPECT_EQ(r.U32At(60 + 8 * 7), c.tiles.empty() ? 0u : 1u);
    if (!c.tiles.empty()) EXPECT_EQ(r.U32At(60 + 8 * 8), 0x100u);
  }
}

TEST(FixWdt, ShortFilesMaskWhatFitsAndTinyOnesAreRejected) {
  Bytes wdt = fixtures::BuildWdt(0x0F, {{0, 3}});
  // 32827 = 60 + 4095 * 8 + 7, so entry 4095 starts at 32820 with only 7 of its 8 bytes.
  wdt.resize(32827);
  wdt[32820] = 0xFF;  // entry 4095 no longer fits whole
  Bytes out;
  ASSERT_TRUE(FixWdt(wdt, false, out));
  EXPECT_EQ(out[60], 1);
  EXPECT_EQ(out[32820], 0xFF);
  Bytes untouched = {9};
  // 59 bytes end before MAIN's first entry at 60; the call fails and leaves out as it was.
  EXPECT_FALSE(FixWdt(Bytes(wdt.begin(), wdt.begin() + 59), false, untouched));
  EXPECT_EQ(untouched, Bytes{9});
}

// Offset of a tile's MARE from MAOF, or 0xFFFFFFFF when the file has no MAOF.
uint32_t MaofEntry(const Bytes& wdl, uint32_t tile) {
  assets::common::Chunk maof;
  if (!assets::common::FirstChunk(wdl, assets::common::ReversedTag("MAOF"), maof)) return 0xFFFFFFFF;
  return ByteReader(maof.payload).U32At(4 * tile);
}

std::vector<std::string> Tags(const Bytes& file) {
  std::vector<std::string> tags;
  assets::common::ChunkWalker walker(file);
  for (assets::common::Chunk c; walker.Next(c);) {
    // The tag word keeps its first letter in the high byte, so shifting from 24 down spells the
    // tag in reading order.
    tags.push_back({static_cast<char>(c.tag >> 24), static_cast<char>(c.tag >> 16), static_cast<char>(c.tag >> 8),
                    static_cast<char>(c.tag)});
  }
  return tags;
}

TEST(FixWdl, Table) {
  using Tags_ = std::vector<std::string>;
  // Every reshaped file opens with these five chunks, whatever the input held.
  const Tags_ head = {"MVER", "MWMO", "MWID", "MODF", "MAOF"};
  const auto with = [&](Tags_ rest) {
    Tags_ all = head;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  struct Case {
    const char* name;
    fixtures::WdlSpec spec;
    bool reshaped;
    Tags_ tags;
    uint32_t version;
  };
  const Case cases[] = {
      {"legacy chunks only", {4, 18, false, {{3, false, true, false}}}, false, {}, 0},
      {"MAOE dropped", {4, 18, false, {{3, true, true, false}, {70, true, true, false}}}, true,
       with({"MARE", "MAHO", "MARE", "MAHO"}), 18},
      {"a foreign chunk after MARE: MARE alone", {4, 21, false, {{1, false, true, true}}}, true, with({"MARE"}), 21},
      {"MVER of size 0", {0, 18, false, {{2, true, false, false}}}, true, with({"MARE"}), 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wdl = fixtures::BuildWdl(c.spec);
    Bytes out = {7};
    EXPECT_EQ(FixWdl(wdl, out), c.reshaped);
    if (!c.reshaped) {
      EXPECT_EQ(out, Bytes{7});
      continue;
    }
    EXPECT_EQ(fixtures::ValidateLegacyWdl(out), std::vector<std::string>{});
    EXPECT_EQ(Tags(out), c.tags);
    EXPECT_EQ(ByteReader(out).U32At(8), c.version);
    for (const auto& tile : c.spec.tiles) {
      const uint32_t at = MaofEntry(out, tile.index);
      // The MARE header must lie inside the output before its tag is read.
      ASSERT_LT(at + 8u, out.size());
      EXPECT_EQ(ByteReader(out).U32At(at), assets::common::ReversedTag("MARE"));
      // The MARE copied is the input's MARE of that tile.
      const uint32_t from = MaofEntry(wdl, tile.index);
      // 1098 bytes is the 8-byte header and 1090 of payload, so each tile's MARE is compared
      // whole.
      EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 1098), Bytes(wdl.begin() + from, wdl.begin() + from + 1098));
    }
    // No spec names tile 4095, so its offset stays 0.
    EXPECT_EQ(MaofEntry(out, 4095), 0u);
  }
}

// After a foreign chunk, a MAOF of 100 bytes is shorter than the 4096 * 4 = 16384 a full table
// needs, and the file is declined.
TEST(FixWdl, AShortOffsetTableAfterAForeignChunkIsNotReshaped) {
  ChunkFileBuilder b;
  b.Add("MVER", Payload().U32(18));
  b.Add("MLDX", Payload().U32(1));
  b.Add("MAOF", Bytes(100, 0));
  Bytes out = {3};
  EXPECT_FALSE(FixWdl(b.Build(), out));
  EXPECT_EQ(out, Bytes{3});
}

TEST(FixWdl, OffsetsPointingAtOneLargeAreaAreDeclinedAtOnce) {
  // 4,096 MAOF entries on one 64 KiB MARE: copying each would ask for 256 MiB.
  ChunkFileBuilder b;
  b.Add("MVER", Payload().U32(18));
  b.Add("MAOE", Payload().U32(0));
  // 12 of MVER, 12 of MAOE (header plus 4), then MAOF's 8-byte header and its 16384 bytes: MARE
  // starts at 16416.
  const uint32_t mareAt = 12 + 12 + 8 + 16384;
  Payload offsets;
  for (int i = 0; i < 4096; ++i) offsets.U32(mareAt);
  b.Add("MAOF", offsets);
  b.Add("MARE", Bytes(65536, 0x11));
  const Bytes wdl = b.Build();
  // Confirms every offset names a real MARE tag, so any decline comes from the shared area, not a
  // bad offset.
  ASSERT_EQ(ByteReader(wdl).U32At(mareAt), assets::common::ReversedTag("MARE"));
  Bytes out = {5};
  test::db2::ArmProbe();
  EXPECT_FALSE(FixWdl(wdl, out));
  // What the probe counted between arming and disarming must stay under 1 << 20, so FixWdl
  // declines before copying the area per tile.
  EXPECT_LT(test::db2::DisarmProbe(), size_t{1} << 20);
  EXPECT_EQ(out, Bytes{5});
}

}  // namespace
}  // namespace qvt::modern::adt
