/*
 * Tests TranslateWmoGroup on group files built from fixture chunk lists, together with the batch
 * repair FixMobaChunk, the first-sub-chunk test IsTranslatableGroupFirst and the common::iff
 * walker and emitter. Outputs are inspected by taking the MOGP data, skipping its 68-byte group
 * header and listing or extracting the sub-chunks that follow; the group flags are the u32 at
 * offset 8 of that data. The table test pairs each input with the expected return value and an
 * optional check lambda, and runs the well-formed group validator on every output the call reports
 * as changed. Rejected inputs must leave the output vector exactly as it was.
 */
#include "world/wmo_group.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/wmo_builder.h"
#include "fixtures/wmo_validator.h"
#include "world/wmo_iff.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;
using fixtures::wmo::Batch;
using fixtures::wmo::Batches;
using fixtures::wmo::Chunk;
using fixtures::wmo::Colors;
using fixtures::wmo::Group;
using fixtures::wmo::GroupHeader;
using fixtures::wmo::LegacyGroupChunks;
using fixtures::wmo::TexCoords;
using fixtures::wmo::Vertices;
using test::wmo::ChunkData;
using test::wmo::ChunksOf;
using test::wmo::U32At;

// Three vertices, so the legacy chunk set below covers three and the second-set sizes in later
// cases are derived from kVertices.size().
const std::vector<std::array<float, 3>> kVertices = {{0.5f, 1.5f, -2.5f}, {3.25f, -4.0f, 8.0f}, {1, 1, 1}};
const auto kLegacy = LegacyGroupChunks(kVertices);

// Both vectors are taken by value, so kLegacy and other shared lists stay unchanged and can be
// reused across cases.
std::vector<Chunk> Plus(std::vector<Chunk> chunks, std::vector<Chunk> more) {
  chunks.insert(chunks.end(), more.begin(), more.end());
  return chunks;
}

// Removes every chunk with these letters, not just the first.
std::vector<Chunk> Without(std::vector<Chunk> chunks, const std::string& letters) {
  std::erase_if(chunks, [&](const Chunk& c) { return c.letters == letters; });
  return chunks;
}

// The MOGP data of a group file (header and sub-chunks).
ByteVec GroupData(const ByteVec& file) { return ChunkData(file, "MOGP"); }
// Assumes the MOGP data holds at least the 68-byte header; the sub-chunks are searched only after
// it.
ByteVec SubChunkData(const ByteVec& file, const std::string& letters) {
  const ByteVec mogp = GroupData(file);
  return ChunkData(ByteVec(mogp.begin() + 68, mogp.end()), letters);
}
// Tags come back in file order, which is what the legacy-order checks compare.
std::vector<std::string> SubChunkTags(const ByteVec& file) {
  const ByteVec mogp = GroupData(file);
  std::vector<std::string> tags;
  for (const auto& c : ChunksOf(ByteVec(mogp.begin() + 68, mogp.end()))) tags.push_back(c.letters);
  return tags;
}
// Reads the group flags at offset 8 of the MOGP data.
uint32_t Flags(const ByteVec& file) { return U32At(GroupData(file), 8); }

TEST(WmoGroup, RejectedInputsLeaveOutUntouched) {
  fixtures::ChunkFileBuilder hugeVersion;
  // The 4-byte MVER claims 0xFFFFFFF0 bytes, so its end passes the 32-bit range; the 64 trailing
  // bytes keep the file long enough that only that size is wrong.
  hugeVersion.LieAboutSize(hugeVersion.Add("MVER", ByteVec(4, 0)), 0xFFFFFFF0);
  hugeVersion.AddRaw(ByteVec(64, 0));
  fixtures::ChunkFileBuilder shortGroup;  // g = 75: the header and 7 bytes
  shortGroup.Add("MVER", ByteVec(4, 0));
  ByteVec mogp(68, 0);
  // The first sub-chunk has a reversed MOPY tag but only 3 of its 4 size bytes, so its chunk
  // header is cut short.
  const ByteVec mopy = {'Y', 'P', 'O', 'M', 0, 0, 0};
  mogp.insert(mogp.end(), mopy.begin(), mopy.end());
  shortGroup.Add("MOGP", mogp);
  fixtures::ChunkFileBuilder root;
  root.Add("MVER", ByteVec(4, 0));
  root.Add("MOHD", ByteVec(64, 0));
  // A whole valid group; the truncated cases below cut bytes from its front or back.
  const ByteVec whole = Group({}, kLegacy);
  const struct {
    const char* name;
    ByteVec input;
  } cases[] = {
      {"shorter than 12 bytes", ByteVec(whole.begin(), whole.begin() + 11)},
      {"no MVER", ByteVec(whole.begin() + 12, whole.end())},
      {"MVER size 0xFFFFFFF0", hugeVersion.Build()},
      {"second tag not MOGP", root.Build()},
      {"MOGP of 75 bytes", shortGroup.Build()},
      {"first sub-chunk MOGN", Group({}, Plus({{"MOGN", ByteVec(4, 1)}}, kLegacy))},
      {"MOGP larger than the file", ByteVec(whole.begin(), whole.end() - 1)},
  };
  for (const auto& c : cases) {
    // The one-byte sentinel shows whether a failing call wrote anything into out.
    ByteVec out = {0xEE};
    EXPECT_FALSE(TranslateWmoGroup(c.input, out)) << c.name;
    EXPECT_EQ(out, ByteVec{0xEE}) << c.name;
  }
}

// changed is the expected return of TranslateWmoGroup; check may be empty and receives both the
// built input and the output.
struct GroupCase {
  const char* name;
  GroupHeader header;
  std::vector<Chunk> subChunks;
  bool changed;
  std::function<void(const ByteVec& input, const ByteVec& out)> check;
};

TEST(WmoGroup, Table) {
  const GroupHeader plain{.flags = 0x8, .batchCount = 1, .batchCount2 = 1, .filler = 0x44};
  // Builds a check that the six legacy chunks come first in this fixed order, followed by the
  // letters of extra in order; only the letters of extra are looked at.
  const auto legacyOrder = [&](std::vector<Chunk> extra) {
    return [extra](const ByteVec&, const ByteVec& out) {
      std::vector<std::string> tags = {"MOPY", "MOVI", "MOVT", "MONR", "MOTV", "MOBA"};
      for (const Chunk& c : extra) tags.push_back(c.letters);
      EXPECT_EQ(SubChunkTags(out), tags);
    };
  };
  std::vector<Chunk> movtFirst = kLegacy;
  // Rotating the first three chunks by two moves the third (MOVT) to the front: MOPY, MOVI, MOVT
  // becomes MOVT, MOPY, MOVI.
  std::rotate(movtFirst.begin(), movtFirst.begin() + 2, movtFirst.begin() + 3);
  const Chunk whiteColors = {"MOCV", Colors({{230, 240, 250, 128}, {230, 219, 250, 128}, {220, 220, 220, 7}})};
  // Expected colours: the first and third entries get RGB 0 with alpha kept, while the second,
  // whose green is 219, is left as it was.
  const ByteVec whitened = Colors({{0, 0, 0, 128}, {230, 219, 250, 128}, {0, 0, 0, 7}});

  const GroupCase cases[] = {
      {"a legacy group in the legacy order", plain, kLegacy, false,
       [](const ByteVec& input, const ByteVec& out) { EXPECT_EQ(out, input); }},
      {"MOVT before MOPY is reordered", plain, movtFirst, true,
       [&](const ByteVec&, const ByteVec& out) { EXPECT_EQ(out, Group(plain, kLegacy)); }},
      {"MPY2 becomes MOPY from bytes 0 and 2", plain,
       Plus(Without(kLegacy, "MOPY"), {{"MPY2", fixtures::wmo::Polygons2({{0x0123, 0x0045}, {0x0A0B, 0x0C0D}})}}),
       true,
       [&](const ByteVec&, const ByteVec& out) {
         // Each MPY2 entry is two little-endian u16 values, so {0x0123, 0x0045} is 23 01 45 00 and
         // bytes 0 and 2 give 0x23, 0x45.
         EXPECT_EQ(SubChunkData(out, "MOPY"), (ByteVec{0x23, 0x45, 0x0B, 0x0D}));
         // The check ignores its first argument, so the output is passed in both places.
         legacyOrder({})(out, out);
       }},
      {"MOPY wins over MPY2", plain, Plus(kLegacy, {{"MPY2", fixtures::wmo::Polygons2({{1, 2}})}}), true,
       [&](const ByteVec&, const ByteVec& out) {
         // With MOPY present the MPY2 chunk is dropped, and the output equals the plain legacy
         // group.
         EXPECT_EQ(out, Group(plain, kLegacy));
       }},
      {"a modern group whitens near-white colours", {.flags = 0x8 | 0x4},
       Plus(kLegacy, {whiteColors, {"MOGX", ByteVec(4, 0)}}), true,
       [&](const ByteVec&, const ByteVec& out) { EXPECT_EQ(SubChunkData(out, "MOCV"), whitened); }},
      {"a legacy group keeps its colours", {.flags = 0x8 | 0x4}, Plus(kLegacy, {whiteColors}), false,
       [&](const ByteVec& input, const ByteVec& out) { EXPECT_EQ(out, input); }},
      {"owned flags follow the chunks written", {.flags = 0x400 | 0x20000 | 0x8},
       Plus(kLegacy, {{"MOCV", Colors({{1, 2, 3, 4}})}, {"MOBN", ByteVec(16, 1)}}), true,
       [&](const ByteVec&, const ByteVec& out) {
         // Input bits 0x400 and 0x20000 are cleared, 0x8 is kept, and the written MOBN and MOCV
         // add 0x1 and 0x4.
         EXPECT_EQ(Flags(out), 0x8u | 0x1u | 0x4u);
         // MOBN is written before MOCV even though the input lists MOCV first.
         legacyOrder({{"MOBN", {}}, {"MOCV", {}}})(out, out);
       }},
      {"MLIQ type 101 becomes 2", {.flags = 0x1000, .liquidType = 101}, Plus(kLegacy, {{"MLIQ", ByteVec(30, 5)}}),
       true, [&](const ByteVec&, const ByteVec& out) { EXPECT_EQ(U32At(GroupData(out), 52), 2u); }},
      {"no MOBA: an empty one and batch counts 0", {.batchCount = 9, .batchCount2 = 9, .filler = 0x44},
       Without(kLegacy, "MOBA"), true,
       [&](const ByteVec&, const ByteVec& out) {
         legacyOrder({})(out, out);
         EXPECT_EQ(SubChunkData(out, "MOBA"), ByteVec{});
         // The u32 at 40 and the u16 at 44 hold the batch counts, which drop from 9 to 0 when MOBA
         // is written empty.
         EXPECT_EQ(U32At(GroupData(out), 40), 0u);
         EXPECT_EQ(GroupData(out)[44], 0);
         EXPECT_EQ(GroupData(out)[45], 0);
         EXPECT_EQ(GroupData(out)[46], 0x44);  // the rest of the header as read
       }},
      {"a short second MOTV is dropped with its flag", {.flags = 0x2000000 | 0x1000000},
       Plus(kLegacy, {{"MOTV", ByteVec(8 * kVertices.size() - 1, 0)}, {"MOCV", Colors({{1, 1, 1, 1}})},
                      {"MOCV", Colors({{2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}})}}),
       true,
       [&](const ByteVec&, const ByteVec& out) {
         // The second MOTV is one byte short of 8 per vertex and is dropped with 0x2000000; the
         // first MOCV, holding one colour, still sets 0x4, and the second, covering all three
         // vertices, keeps 0x1000000.
         EXPECT_EQ(Flags(out), 0x4u | 0x1000000u);
         legacyOrder({{"MOCV", {}}, {"MOCV", {}}})(out, out);
       }},
      {"second MOTV and MOCV large enough are kept", {},
       Plus(kLegacy, {{"MOTV", TexCoords(kVertices.size())},
                      {"MOCV", Colors({{1, 1, 1, 1}})},
                      {"MOCV", Colors({{2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}})}}),
       true,
       [&](const ByteVec&, const ByteVec& out) {
         // All second sets are kept, written in the order MOCV, MOTV, MOCV after the legacy
         // chunks.
         EXPECT_EQ(Flags(out), 0x4u | 0x1000000u | 0x2000000u);
         legacyOrder({{"MOCV", {}}, {"MOTV", {}}, {"MOCV", {}}})(out, out);
       }},
      {"a batch whose material sits in its box is repaired", plain,
       Plus(Without(kLegacy, "MOBA"), {{"MOBA", Batches({{.box = {0, 0, 0, 0, 0, 7}, .lastVertex = 2, .flags = 0x02}})}}),
       true,
       [&](const ByteVec&, const ByteVec& out) {
         // Material 7 comes from the box's last field; the box is recomputed over vertices 0 to 2:
         // x 0.5..3.25 gives 0..4, y -4..1.5 gives -4..2, z -2.5..8 gives -3..8.
         EXPECT_EQ(SubChunkData(out, "MOBA"),
                   Batches({{.box = {0, -4, -3, 4, 2, 8}, .lastVertex = 2, .flags = 0, .material = 7}}));
       }},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec input = Group(c.header, c.subChunks);
    ByteVec out;
    EXPECT_EQ(TranslateWmoGroup(input, out), c.changed);
    if (c.changed) {
      // Only changed outputs are validated; unchanged ones are compared byte for byte by their own
      // check.
      EXPECT_EQ(fixtures::wmo::CheckGroup(out, fixtures::wmo::Check::kWellFormed), "");
    }
    if (c.check) c.check(input, out);
  }
}

struct BatchCase {
  const char* name;
  Batch batch;
  std::vector<std::array<float, 3>> vertices;
  Batch expected;
};

TEST(FixMobaChunk, Table) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::array<int16_t, 6> kept = {1, 2, 3, 4, 5, 6};
  // Over both vertices, the floors of the minima and ceilings of the maxima give x 1..5 (1.5,
  // 4.2), y -1..3 (-1, 2.5), z -4..0 (-3.5, 0), so the expected box is {1, -1, -4, 5, 3, 0}.
  const std::vector<std::array<float, 3>> two = {{1.5f, 2.5f, -3.5f}, {4.2f, -1.0f, 0.0f}};
  const BatchCase cases[] = {
      {"flag 0x02 takes byte 10 as material", {.box = {9, 9, 9, 9, 9, 7}, .lastVertex = 1, .flags = 0x02},
       two, {.box = {1, -1, -4, 5, 3, 0}, .lastVertex = 1, .flags = 0, .material = 7}},
      {"a box that is not zero is kept", {.box = kept, .lastVertex = 1, .material = 3}, two,
       {.box = kept, .lastVertex = 1, .material = 3}},
      {"a zero box is recomputed", {.lastVertex = 1}, two, {.box = {1, -1, -4, 5, 3, 0}, .lastVertex = 1}},
      {"first 10, last 5: left alone", {.firstVertex = 10, .lastVertex = 5}, two, {.firstVertex = 10, .lastVertex = 5}},
      {"first at or past the vertex count: left alone", {.firstVertex = 2, .lastVertex = 5}, two,
       {.firstVertex = 2, .lastVertex = 5}},
      {"last past the vertex count: up to the last vertex", {.firstVertex = 1, .lastVertex = 900}, two,
       {.box = {4, -1, 0, 5, -1, 0}, .firstVertex = 1, .lastVertex = 900}},
      {"y = 40000.2 is stored as 32767", {.lastVertex = 0}, {{0, 40000.2f, 0}}, {.box = {0, 32767, 0, 0, 32767, 0}}},
      {"-0.5 floors to -1 and ceils to 0", {.lastVertex = 0}, {{-0.5f, -0.5f, -0.5f}}, {.box = {-1, -1, -1, 0, 0, 0}}},
      {"infinities clamp", {.lastVertex = 0}, {{-kInf, kInf, -40000.0f}},
       {.box = {-32768, 32767, -32768, -32768, 32767, -32768}}},
      {"a NaN vertex is skipped", {.lastVertex = 2}, {{1, 1, 1}, {kNaN, 100, 100}, {2, 2, 2}},
       {.box = {1, 1, 1, 2, 2, 2}, .lastVertex = 2}},
      {"an all-NaN range keeps the box", {.box = {0, 0, 0, 0, 0, 0}, .lastVertex = 1, .flags = 0x02},
       {{kNaN, 0, 0}, {0, kNaN, 0}}, {.lastVertex = 1, .flags = 0, .material = 0}},
  };
  for (const BatchCase& c : cases) {
    // A whole batch, then 23 bytes of a batch cut short, which must not be touched.
    ByteVec batches = Batches({c.batch});
    batches.insert(batches.end(), 23, 0);
    const ByteVec vertices = Vertices(c.vertices);
    // Both sizes are byte counts of the buffers.
    FixMobaChunk(batches.data(), static_cast<uint32_t>(batches.size()), vertices.data(),
                 static_cast<uint32_t>(vertices.size()));
    ByteVec expected = Batches({c.expected});
    expected.insert(expected.end(), 23, 0);
    EXPECT_EQ(batches, expected) << c.name;
  }
}

TEST(IsTranslatableGroupFirst, Tags) {
  for (const char* letters : {"MOLR", "MONR", "MOPY", "MOTV", "MOVI", "MOVT", "MOCV", "MODR", "MOBA", "MOBN",
                              "MOBR", "MLIQ", "MPY2", "MOGX"}) {
    // Each tag is passed in the reversed byte order used in the files.
    EXPECT_TRUE(IsTranslatableGroupFirst(fixtures::TagValue(letters, fixtures::TagOrder::kReversed))) << letters;
  }
  for (const char* letters : {"MOGN", "MOGP", "MVER", "MORI", "YPOM"}) {
    // YPOM is MOPY's letters in the other order, so passing it shows that the tag's byte order
    // matters.
    EXPECT_FALSE(IsTranslatableGroupFirst(fixtures::TagValue(letters, fixtures::TagOrder::kReversed))) << letters;
  }
}

// Collects data offset and size for each chunk the reader visits, and checks that every data
// pointer equals the buffer start plus that offset.
std::vector<std::pair<uint32_t, uint32_t>> Walk(const ByteVec& bytes) {
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // data offset, size
  common::iff::Reader(bytes.data(), static_cast<uint32_t>(bytes.size())).ForEach([&](const common::iff::Chunk& c) {
    EXPECT_EQ(c.data, bytes.data() + c.offset);
    seen.emplace_back(c.offset, c.size);
  });
  return seen;
}

TEST(Iff, WalkEdges) {
  fixtures::ChunkFileBuilder exact;
  exact.Add("AAAA", ByteVec(3, 1));
  exact.Add("BBBB", ByteVec(5, 2));  // ends exactly at the end of the range
  // Chunk headers are 8 bytes with no padding: AAAA data sits at 8..11, BBBB's header at 11 and
  // its data at 19..24; cut to 23 bytes, BBBB no longer fits and is skipped.
  EXPECT_EQ(Walk(exact.Build()), (std::vector<std::pair<uint32_t, uint32_t>>{{8, 3}, {19, 5}}));
  EXPECT_EQ(Walk(exact.BuildTruncated(23)), (std::vector<std::pair<uint32_t, uint32_t>>{{8, 3}}));

  fixtures::ChunkFileBuilder huge;
  huge.Add("AAAA", ByteVec(4, 1));
  huge.LieAboutSize(huge.Add("BBBB", ByteVec(8, 2)), 0xFFFFFFF8);
  huge.Add("CCCC", ByteVec(4, 3));
  // A size of 0xFFFFFFF8 from data offset 20 overflows, so the walk stops at BBBB and never
  // reaches CCCC.
  EXPECT_EQ(Walk(huge.Build()), (std::vector<std::pair<uint32_t, uint32_t>>{{8, 4}}));
  // Seven bytes cannot hold an 8-byte chunk header, so nothing is visited.
  EXPECT_TRUE(Walk(ByteVec(7, 0)).empty());
}

TEST(Iff, EmitWritesTagLengthAndData) {
  std::vector<uint8_t> out = {9};
  const uint8_t data[] = {1, 2, 3};
  common::iff::Emit(out, common::ReversedTag("MOPY"), data, 3);
  common::iff::Emit(out, common::ReversedTag("MOVI"), nullptr, 0);
  // The byte already in out is kept, each tag goes out reversed with a little-endian u32 size, and
  // a null pointer with size 0 writes only the header.
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 'Y', 'P', 'O', 'M', 3, 0, 0, 0, 1, 2, 3, 'I', 'V', 'O', 'M', 0, 0, 0, 0}));
}

}  // namespace
}  // namespace qvt::modern::assets::wmo
