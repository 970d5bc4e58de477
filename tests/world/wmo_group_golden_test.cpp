// Translated WMO groups byte for byte: a group header whose every byte has a value of its
// own, the sub-chunks in the legacy order, and the second texture-coordinate and colour sets
// kept only when they cover every vertex.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "world/wmo_group.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;
using SubChunks = std::vector<std::pair<std::string, ByteVec>>;

ByteVec Counting(size_t n, uint32_t first) {
  ByteVec bytes(n);
  for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(first + k);
  return bytes;
}

ByteVec Area(const SubChunks& chunks) {
  ChunkFileBuilder b;
  for (const auto& [tag, data] : chunks) b.Add(tag, data);
  return b.Build();
}

// MVER of 8 bytes, then MOGP: the header and the sub-chunks.
ByteVec GroupFile(const ByteVec& header, const SubChunks& chunks) {
  ChunkFileBuilder b;
  b.Add("MVER", Payload().U32(17).U32(0x99999999));
  b.Add("MOGP", Payload().Raw(header).Raw(Area(chunks)));
  return b.Build();
}

// Header byte i = 0xA0 + i, except the flags at 8 and the liquid type at 52.
ByteVec Header(uint32_t flags, uint32_t liquidType) {
  return Payload()
      .Raw(Counting(8, 0xA0))
      .U32(flags)
      .Raw(Counting(40, 0xAC))
      .U32(liquidType)
      .Raw(Counting(12, 0xD8))
      .Bytes();
}

// Two vertices; every chunk's bytes differ from every other's.
const ByteVec kMopy = Counting(4, 0x01), kMovi = Counting(6, 0x10), kMonr = Counting(24, 0x20);
const ByteVec kMotv = Counting(16, 0x40), kMotv2 = Counting(16, 0x50), kMocv = Counting(8, 0x60);
const ByteVec kMocv2 = Counting(8, 0x70), kMolr = Counting(6, 0x80), kModr = Counting(4, 0x88);
const ByteVec kMobn = Counting(16, 0x90), kMobr = Counting(6, 0xB0), kMliq = Counting(30, 0xC0);
const ByteVec kMovt = Payload().F32(1).F32(2).F32(3).F32(-4).F32(5).F32(-6).Bytes();
// One batch over both vertices whose box is set and whose flags are clear: kept as it is.
const ByteVec kMoba =
    Payload().U16(1).U16(2).U16(3).U16(4).U16(5).U16(6).Raw(Counting(6, 0xE0)).U16(0).U16(1).U8(0).U8(9).Bytes();

TEST(WmoGroupGolden, EveryChunkAndTheWholeHeader) {
  // Input flags: bits 0x400 and 0x20000 (always cleared) and 0x80000010 (kept).
  const ByteVec input = GroupFile(Header(0x80020410, 101), {{"MOBR", kMobr}, {"MOTV", kMotv}, {"MOCV", kMocv},
                                                            {"MLIQ", kMliq}, {"MOVT", kMovt}, {"MOPY", kMopy},
                                                            {"MOVI", kMovi}, {"MONR", kMonr}, {"MOBA", kMoba},
                                                            {"MOBN", kMobn}, {"MODR", kModr}, {"MOLR", kMolr},
                                                            {"MOTV", kMotv2}, {"MOCV", kMocv2}});
  // Owned flags: MOBN 0x1, MOCV 0x4, MOLR 0x200, MODR 0x800, MLIQ 0x1000, second MOCV
  // 0x1000000, second MOTV 0x2000000. Liquid type 101 maps to 2.
  const ByteVec expected = GroupFile(Header(0x83001A15, 2), {{"MOPY", kMopy}, {"MOVI", kMovi}, {"MOVT", kMovt},
                                                              {"MONR", kMonr}, {"MOTV", kMotv}, {"MOBA", kMoba},
                                                              {"MOLR", kMolr}, {"MODR", kModr}, {"MOBN", kMobn},
                                                              {"MOBR", kMobr}, {"MOCV", kMocv}, {"MLIQ", kMliq},
                                                              {"MOTV", kMotv2}, {"MOCV", kMocv2}});
  ByteVec out;
  EXPECT_TRUE(TranslateWmoGroup(input, out));
  EXPECT_EQ(out, expected);
}

TEST(WmoGroupGolden, WithoutBatchesTheCountsAreClearedAndTheLiquidTypeKept) {
  // Every owned flag set on input, but no chunk that owns one; no MLIQ, so type 101 stays.
  const ByteVec input = GroupFile(Header(0x03021E05 | 0x8, 101), {{"MOVT", kMovt}, {"MOPY", kMopy}});
  const ByteVec header = Payload()
                             .Raw(Counting(8, 0xA0))
                             .U32(0x8)
                             .Raw(Counting(28, 0xAC))
                             .U32(0)
                             .U16(0)  // batch counts at 40 and 44
                             .Raw(Counting(6, 0xCE))
                             .U32(101)
                             .Raw(Counting(12, 0xD8))
                             .Bytes();
  const ByteVec expected = GroupFile(
      header, {{"MOPY", kMopy}, {"MOVI", {}}, {"MOVT", kMovt}, {"MONR", {}}, {"MOTV", {}}, {"MOBA", {}}});
  ByteVec out;
  EXPECT_TRUE(TranslateWmoGroup(input, out));
  EXPECT_EQ(out, expected);
}

TEST(WmoGroupGolden, SecondSetsAreKeptOnlyWhenTheyCoverEveryVertex) {
  const struct {
    const char* name;
    ByteVec movt;
    size_t motv2, mocv2;  // bytes of the second sets
    bool keepsMotv2, keepsMocv2;
  } cases[] = {
      {"both cover the two vertices", kMovt, 16, 8, true, true},
      {"a short second MOCV", kMovt, 16, 7, true, false},
      {"a short second MOTV", kMovt, 15, 8, false, true},
      {"MOVT without a whole vertex", ByteVec(11, 0), 8, 4, false, false},
      {"no MOVT", {}, 8, 4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubChunks chunks = {{"MOPY", kMopy}, {"MOTV", kMotv}, {"MOCV", kMocv},
                        {"MOTV", Counting(c.motv2, 0x50)}, {"MOCV", Counting(c.mocv2, 0x70)}};
    if (!c.movt.empty()) chunks.push_back({"MOVT", c.movt});
    ByteVec out;
    EXPECT_TRUE(TranslateWmoGroup(GroupFile(Header(0, 0), chunks), out));
    const ByteVec mogp = test::wmo::ChunkData(out, "MOGP");
    ASSERT_GE(mogp.size(), 68u);
    std::vector<std::string> tags;
    for (const auto& found : test::wmo::ChunksOf(ByteVec(mogp.begin() + 68, mogp.end()))) tags.push_back(found.letters);
    std::vector<std::string> expected = {"MOPY", "MOVI", "MOVT", "MONR", "MOTV", "MOBA", "MOCV"};
    if (c.keepsMotv2) expected.push_back("MOTV");
    if (c.keepsMocv2) expected.push_back("MOCV");
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(test::wmo::U32At(mogp, 8), 0x4u | (c.keepsMocv2 ? 0x1000000u : 0) | (c.keepsMotv2 ? 0x2000000u : 0));
  }
}

}  // namespace
}  // namespace qvt::modern::assets::wmo
