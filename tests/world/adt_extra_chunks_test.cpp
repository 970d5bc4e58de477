/*
 * Tests the writers for the ATSC, ATHB and ATL2 payloads, and AppendExtraChunks. That function
 * picks rows from its sources, drops rows that name no texture and writes each non-empty chunk in
 * that order. Expected payloads are built with Payload, and Appended reads the written chunks back
 * as tag letters and row counts.
 */
#include "world/adt_extra_chunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "formats/chunk_reader.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Payload;

Bytes Name(const std::string& name) {
  // A name is a length byte followed by at most 255 characters, with no terminator.
  const size_t kept = std::min<size_t>(name.size(), 255);
  return Payload().U8(static_cast<uint8_t>(kept)).Text(std::string_view(name).substr(0, kept), false).Bytes();
}

TEST(ExtraChunkPayloads, TexScalesCutLongNamesAt255Bytes) {
  const std::string longName(300, 'a');
  Bytes out = {1, 2, 3};
  SerializeTexScales({{3, "x\\y.blp"}, {15, longName}}, out);
  const Bytes want = Payload().U32(2).U8(3).Raw(Name("x\\y.blp")).U8(15).Raw(Name(longName)).Bytes();
  EXPECT_EQ(out, want);
  // The size is a 4-byte count, then for each row an index byte, a length byte and the name: 2 + 7
  // and 2 + 255. The 1, 2, 3 already in out are replaced, not kept.
  EXPECT_EQ(out.size(), 4u + 2 + 7 + 2 + 255);
}

TEST(ExtraChunkPayloads, TexHeightsWriteBothNames) {
  const std::string longName(300, 'b');
  Bytes out;
  SerializeTexHeights({{0.5f, 1.0f, longName, ""}, {0.0f, 2.0f, "t.blp", "t_h.blp"}}, out);
  const Bytes want = Payload()
                         .U32(2)
                         .F32(0.5f).F32(1.0f).Raw(Name(longName)).U8(0)
                         .F32(0.0f).F32(2.0f).Raw(Name("t.blp")).Raw(Name("t_h.blp"))
                         .Bytes();
  EXPECT_EQ(out, want);
}

TEST(ExtraChunkPayloads, ExtraLayersPadOrCutAlphaAndWriteOnlyWholeShadows) {
  ExtraLayer shortAlpha{"a.blp", 0x100, 7, Bytes(2047, 0x11)};
  ExtraLayer longAlpha{"b.blp", 0x5FF, 8, Bytes(2049, 0x22)};
  longAlpha.alpha.back() = 0x99;
  const Bytes shadow(600, 0x5A);
  Bytes out;
  // The 511-byte shadow is not written and gets flag 0; the 600-byte one gets flag 1 and only its
  // first 512 bytes. Alpha is padded with zeros or cut to 2048, so the 0x99 at index 2048 is
  // dropped.
  SerializeExtraLayers({{3, Bytes(511, 1), {shortAlpha}}, {200, shadow, {shortAlpha, longAlpha}}}, out);

  Bytes paddedAlpha(2047, 0x11);
  paddedAlpha.push_back(0);
  const Bytes want = Payload()
                         .U32(2)
                         .U16(3).U8(1).U8(0)
                         .Raw(Name("a.blp")).U32(0x100).U32(7).Raw(paddedAlpha)
                         .U16(200).U8(2).U8(1).Raw(Bytes(512, 0x5A))
                         .Raw(Name("a.blp")).U32(0x100).U32(7).Raw(paddedAlpha)
                         .Raw(Name("b.blp")).U32(0x5FF).U32(8).Raw(Bytes(2048, 0x22))
                         .Bytes();
  EXPECT_EQ(out, want);
}

// The chunks AppendExtraChunks wrote, by tag letters, with their row counts.
std::vector<std::pair<std::string, uint32_t>> Appended(const Out& out) {
  std::vector<std::pair<std::string, uint32_t>> found;
  assets::common::ChunkWalker walker(out.bytes);
  for (assets::common::Chunk c; walker.Next(c);) {
    // Letters are taken from the high byte down, so a tag stored as the bytes "2LTA" reads as
    // ATL2.
    const std::string letters = {static_cast<char>(c.tag >> 24), static_cast<char>(c.tag >> 16),
                                 static_cast<char>(c.tag >> 8), static_cast<char>(c.tag)};
    // The row count is the payload's leading u32, or 0 if the payload is shorter than 4 bytes.
    found.emplace_back(letters, c.payload.size() >= 4 ? assets::common::LoadU32LE(c.payload.data()) : 0);
  }
  return found;
}

TEST(ExtraChunkRows, SelectionTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using Found = std::vector<std::pair<std::string, uint32_t>>;
  const RawExtraLayer inRange{1, 0x100, 0, {}};
  const RawExtraLayer beyond{5, 0x100, 0, {}};
  const RawExtraLayer unnamed{2, 0, 0, {}};
  struct Case {
    const char* name;
    std::vector<uint8_t> scales;
    std::vector<float> heightScales;
    std::vector<float> heightOffsets;
    std::vector<std::string> heightNames;
    RawExtras extra;
    Found want;
  };
  // names[2] is empty, so only indices 0 and 1 name a texture. A scale of 0, a height scale of 0
  // or an offset alone gives no row, but a NaN height scale does.
  const Case cases[] = {
      {"nothing to write", {0, 0, 0}, {0, 0}, {1, 1}, {}, {}, {}},
      {"height offset alone gives no row", {}, {0, 0, 0}, {2.0f, 3.0f, 1.0f}, {}, {}, {}},
      {"a NaN height scale gives a row", {}, {nan}, {}, {}, {}, {{"ATHB", 1}}},
      {"a height name gives a row", {}, {}, {}, {"", "h.blp"}, {}, {{"ATHB", 1}}},
      {"scales beyond the names are ignored", {0, 4, 0, 9, 9}, {}, {}, {}, {}, {{"ATSC", 1}}},
      {"layers beyond the names or unnamed are dropped, and so are their chunks",
       {},
       {},
       {},
       {},
       {{{7, {}, 0, 2}, {9, {}, 2, 2}}, {beyond, unnamed, inRange, beyond}},
       {{"ATL2", 1}}},
      {"all three in order", {1}, {0.5f}, {}, {}, {{{0, {}, 0, 1}}, {inRange}}, {{"ATSC", 1}, {"ATHB", 1}, {"ATL2", 1}}},
  };
  const std::vector<std::string> names = {"a.blp", "b.blp", ""};
  // In the layer case, entry 7 spans layers 0 and 1: texture 5 lies past the names and texture 2
  // is the empty name, so both go and the entry is not written. Entry 9 keeps only inRange, which
  // gives one ATL2 row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Out out;
    ExtraChunkSources sources{&names, &c.scales, &c.heightScales, &c.heightOffsets, &c.heightNames, &c.extra};
    AppendExtraChunks(out, "tile", sources);
    EXPECT_EQ(Appended(out), c.want);
  }
}

TEST(ExtraChunkRows, KeptLayersCarryTheirTextureName) {
  const std::vector<std::string> names = {"a.blp", "b.blp"};
  RawExtraLayer layer{1, 0x104, 9, {}};
  layer.alpha.fill(0x42);
  const Bytes shadow(600, 3);
  // Entry 13's layer names texture 7, past both names, so only entry 12 is written, with "b.blp"
  // and its shadow cut to 512 bytes.
  const RawExtras extra{{{12, shadow, 0, 1}, {13, {}, 1, 1}}, {layer, {7, 0, 0, {}}}};
  Out out;
  // Null sources for scales and heights are accepted and add no ATSC or ATHB.
  AppendExtraChunks(out, "tile", {&names, nullptr, nullptr, nullptr, nullptr, &extra});
  Bytes payload;
  SerializeExtraLayers({{12, Bytes(512, 3), {{"b.blp", 0x104, 9, Bytes(2048, 0x42)}}}}, payload);
  ASSERT_EQ(out.bytes.size(), 8 + payload.size());
  EXPECT_EQ(Bytes(out.bytes.begin(), out.bytes.begin() + 4), (Bytes{'2', 'L', 'T', 'A'}));
  EXPECT_EQ(Bytes(out.bytes.begin() + 8, out.bytes.end()), payload);
}

}  // namespace
}  // namespace qvt::modern::adt
