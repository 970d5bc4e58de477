// Edges of the modern model steps: the smallest MD21 file, texture records past the texture
// count, FileDataIDs of 0, resolvers that fail or give no path, the smallest "SKS1" record,
// key lists of sequences past the sequence count, and the downport's particle repairs (the
// sizes of cell arrays it trusts, gravity lists past the sequence count).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures/m2_builder.h"
#include "fixtures/skel_builder.h"
#include "formats/byte_reader.h"
#include "formats/m2_layout.h"
#include "models/m2_downport.h"
#include "models/md21_dechunk.h"
#include "models/skel_merge.h"

namespace qvt::modern::assets::m2 {
namespace {

using common::ByteReader;
using fixtures::ByteVec;
using fixtures::Md20Builder;
using fixtures::Payload;
namespace header = structure::m2::header;

// Every id resolves to "T<id>.blp" except 7 (true, but no path) and 8 (a path, but false).
bool ResolveAll(uint32_t id, std::string& path) {
  path = id == 7 ? "" : "T" + std::to_string(id) + ".blp";
  return id != 8;
}

TEST(Md21Edges, IsMd21FromEightBytes) {
  EXPECT_TRUE(md21::IsMd21(ByteVec{'M', 'D', '2', '1', 0, 0, 0, 0}));
  EXPECT_FALSE(md21::IsMd21(ByteVec{'M', 'D', '2', '1', 0, 0, 0}));
}

TEST(Md21Edges, OnlyCountedTexturesWithUsableNamesAreNamed) {
  // Four hardcoded textures are counted and a fifth record follows them; ids 0, 1, 7, 8, 2.
  Md20Builder b(274);
  Payload records;
  for (int i = 0; i < 5; ++i) records.Raw(fixtures::TextureRecord(0, 0, 0, 0));
  const uint32_t table = b.SetArray(header::kTextures, 4, records);
  const ByteVec image = b.Bytes();
  ByteVec out;
  ASSERT_TRUE(md21::Dechunk(fixtures::BuildMd21(image, {0, 1, 7, 8, 2}), ResolveAll, out));
  // Only texture 1 (id 1) gets a name: "T1.blp" and its NUL at the old end.
  ByteVec expected = image;
  const std::string name = "T1.blp";
  expected.insert(expected.end(), name.begin(), name.end());
  expected.push_back(0);
  structure::m2::StoreU32LE(expected.data() + table + 16 + 8, 7);
  structure::m2::StoreU32LE(expected.data() + table + 16 + 12, static_cast<uint32_t>(image.size()));
  EXPECT_EQ(out, expected);
}

ByteVec Skel(const char* tag, const ByteVec& payload) {
  fixtures::ChunkFileBuilder file(fixtures::TagOrder::kForward);
  file.Add(tag, payload);
  return file.Build();
}

TEST(SkelEdges, TheSmallestSequenceRecordMerges) {
  for (const size_t size : {32u, 31u}) {
    ByteVec md20 = Md20Builder(274).Bytes();
    const size_t before = md20.size();
    EXPECT_EQ(skel::Merge(Skel("SKS1", ByteVec(size, 0)), md20), size == 32) << size;
    EXPECT_EQ(md20.size(), size == 32 ? before + 32 : before) << size;
  }
}

TEST(SkelEdges, KeysOfSequencesPastTheCountAreRebased) {
  // One sequence in the skeleton; the bone's translation has key lists for two. The second
  // list belongs to no sequence of this file's table: it is rebased like the first.
  fixtures::SkelBone bone;
  bone.translation.perSequence = {{{0}, fixtures::Floats({1, 2, 3})}, {{0}, fixtures::Floats({7, 8, 9})}};
  fixtures::ChunkFileBuilder file(fixtures::TagOrder::kForward);
  file.Add("SKS1", fixtures::Sks1Payload({}, {fixtures::ModernSequence(0, 0x20)}, {0}));
  file.Add("SKB1", fixtures::Skb1Payload({bone}, {0}));
  ByteVec md20 = Md20Builder(274).Bytes();
  ASSERT_TRUE(skel::Merge(file.Build(), md20));
  ByteReader r(md20);
  const uint32_t values = r.U32At(r.U32At(header::kBones + 4) + 16 + 16);  // the value ArrayRefs
  EXPECT_EQ(r.F32At(r.U32At(values + 4)), 1.0f);
  EXPECT_EQ(r.F32At(r.U32At(values + 8 + 4)), 7.0f);
}

// One modern particle (492 bytes) with 2 x 2 cells; `edit` fills in the rest.
template <typename Edit>
ByteVec Downported(Edit edit) {
  Md20Builder b(274);
  ByteVec particle(492, 0);
  structure::m2::StoreU16LE(particle.data() + 0x30, 2);
  structure::m2::StoreU16LE(particle.data() + 0x32, 2);
  const uint32_t at = b.SetArray(header::kParticles, 1, particle);
  edit(b, at);
  ByteVec image = b.Bytes();
  const auto size = static_cast<uint32_t>(image.size());
  image.resize(downport::WorkSize(image.data(), size), 0);
  EXPECT_TRUE(downport::ProcessInPlace(image.data(), size, static_cast<uint32_t>(image.size())));
  return image;
}

TEST(ParticleRepairEdges, CellArraysOfOneTo4096EntriesAreRepaired) {
  for (const uint32_t count : {1u, 4096u, 4097u}) {
    uint32_t head = 0, tail = 0;
    const ByteVec image = Downported([&](Md20Builder& b, uint32_t particle) {
      Payload values;
      for (uint32_t k = 0; k < count; ++k) values.U16(5);
      head = b.Append(values);
      tail = b.Append(values);
      b.SetU32(particle + 0x144, count);
      b.SetU32(particle + 0x148, head);
      b.SetU32(particle + 0x154, count);
      b.SetU32(particle + 0x158, tail);
    });
    // 5 wraps to 5 mod 4 = 1 in a trusted array; a longer one is left as it is.
    const uint16_t want = count <= 4096 ? 1 : 5;
    ByteReader r(image);
    for (const uint32_t at : {head, tail}) {
      EXPECT_EQ(r.U16At(at), want) << count;
      EXPECT_EQ(r.U16At(at + 2ull * (count - 1)), want) << count;
    }
  }
}

TEST(ParticleRepairEdges, TwoCellsOneTextureAndAnArrayAtOffsetZero) {
  uint32_t head = 0, particleAt = 0;
  const ByteVec image = Downported([&](Md20Builder& b, uint32_t particle) {
    particleAt = particle;
    b.SetU16(particle + 0x30, 1);  // 1 x 2 cells
    b.SetU16(particle + 0x16, 3);  // texture 3 of 1
    b.SetArray(header::kTextures, 1, fixtures::TextureRecord(1, 0, 0, 0));
    head = b.Append(Payload().U16(5).U16(2));
    b.SetU32(particle + 0x144, 2);
    b.SetU32(particle + 0x148, head);
    b.SetU32(particle + 0x154, 1);  // tail cells {1, offset 0}: an offset of 0 names no array
  });
  ByteReader r(image);
  EXPECT_EQ(r.U16At(head), 1);
  EXPECT_EQ(r.U16At(head + 2), 0);
  EXPECT_EQ(r.U16At(particleAt + 0x16), 0);
  EXPECT_EQ(r.U32At(0), common::ForwardTag("MD20"));
}

TEST(ParticleRepairEdges, GravityListsPastTheSequenceCountAreConverted) {
  // One sequence without keys in the file (flag 0); the gravity track has lists for two.
  // List 0 keeps its bytes, list 1 belongs to no sequence and is converted.
  uint32_t keys = 0;
  const ByteVec image = Downported([&](Md20Builder& b, uint32_t particle) {
    b.SetArray(header::kSequences, 1, fixtures::ModernSequence(0, 0));
    b.Append(ByteVec(64, 0));  // no flag 0x20 where a second sequence would lie
    // (0, 0, 100) for sequence 0; (0, 0, 100) and (0, 0, -100) for the list past the count.
    keys = b.Append(Payload().U8(0).U8(0).U16(100).U8(0).U8(0).U16(100).U8(0).U8(0).U16(0xFF9C));
    const uint32_t lists = b.Append(Payload().U32(1).U32(keys).U32(2).U32(keys + 4));
    b.SetU32(particle + 4, 0x800000);
    b.SetU32(particle + 0x90, 2);
    b.SetU32(particle + 0x94, lists);
  });
  ByteReader r(image);
  EXPECT_EQ(r.U32At(keys), 100u << 16);
  // -(100 * 0.04238648) * sqrt(1 - 0 - 0), in single precision.
  EXPECT_EQ(r.F32At(keys + 4), -(100.0f * 0.04238648f) * std::sqrt(1.0f));
  EXPECT_EQ(r.F32At(keys + 8), -(-100.0f * 0.04238648f) * std::sqrt(1.0f));
}

}  // namespace
}  // namespace qvt::modern::assets::m2
