// Edges of the MD21 unwrapping and the ".skel" merge: the smallest MD21 file, texture
// records past the texture count, FileDataIDs of 0, resolvers that fail or give no path,
// the smallest "SKS1" record, and key lists of sequences past the sequence count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/m2_builder.h"
#include "fixtures/skel_builder.h"
#include "formats/byte_reader.h"
#include "formats/m2_layout.h"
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

}  // namespace
}  // namespace qvt::modern::assets::m2
