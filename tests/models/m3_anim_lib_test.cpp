#include "models/m3_anim_lib.h"

#include <gtest/gtest.h>

#include "fixtures/m3_writer.h"

namespace qvt::modern::assets::m3 {
namespace {

using fixtures::ByteVec;
using fixtures::M3FileBuilder;
using fixtures::M3KeyBlock;
using fixtures::M3Ref;
using fixtures::M3Stc;

constexpr uint32_t Anim(uint32_t type, uint32_t block) { return type << 16 | block; }

// A library with one STC record whose ids and references the test gives, a type-2 key
// block array and a type-3 one; key blocks name a 3-frame array and 2- or 3-key arrays.
struct Library {
  M3FileBuilder f;
  fixtures::M3Root root;
  M3Ref frames3, vec3Keys3, vec3Keys2, quatKeys3, emptyKeys;

  Library() {
    frames3 = f.add("I32_", fixtures::U32Array({0, 100, static_cast<uint32_t>(-50)}), 3);
    vec3Keys3 = f.add("VEC3", fixtures::F32Array({1, 2, 3, 4, 5, 6, 7, 8, 9}), 3);
    vec3Keys2 = f.add("VEC3", fixtures::F32Array({1, 2, 3, 4, 5, 6}), 2);
    quatKeys3 = f.add("QUAT", fixtures::F32Array({0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}), 3);
    emptyKeys = f.add("VEC3", {}, 0);
  }

  M3Ref Blocks(const std::vector<M3KeyBlock>& blocks) {
    std::vector<ByteVec> bytes;
    for (const auto& b : blocks) bytes.push_back(b.Bytes());
    return f.add("SD3V", fixtures::Concat(bytes), static_cast<uint32_t>(blocks.size()));
  }

  void Stcs(const std::vector<M3Stc>& stcs) {
    std::vector<ByteVec> bytes;
    for (const auto& s : stcs) bytes.push_back(s.Bytes());
    root.stcs = f.add("STC_", fixtures::Concat(bytes), static_cast<uint32_t>(stcs.size()));
  }

  M3Stc Stc(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& refs) {
    M3Stc stc;
    stc.animIds = f.add("U32_", fixtures::U32Array(ids), static_cast<uint32_t>(ids.size()));
    stc.animRefs = f.add("U32_", fixtures::U32Array(refs), static_cast<uint32_t>(refs.size()));
    return stc;
  }

  ByteVec Finish() {
    const M3Ref r = f.add("MODL", root.Bytes(), 1);
    return f.finish(r.index);
  }
};

AnimLib Parsed(ByteVec bytes) {
  AnimLib lib;
  EXPECT_TRUE(ParseAnimLib(std::move(bytes), lib));
  return lib;
}

TEST(ParseAnimLib, FirstBoneOfANameWinsTheEmptyNameIncluded) {
  Library l;
  const fixtures::M3Bone bones[] = {
      {l.f.addText("Arm"), -1, 1, {}, 2, {}, 3},
      {l.f.addText("Arm"), -1, 4, {}, 5, {}, 6},
      {M3Ref{}, -1, 7, {}, 8, {}, 9},
      {l.f.addText(""), -1, 10, {}, 11, {}, 12},
  };
  l.root.bones = l.f.add(
      "BONE",
      fixtures::Concat({bones[0].Bytes(), bones[1].Bytes(), bones[2].Bytes(), bones[3].Bytes()}),
      4);
  const AnimLib lib = Parsed(l.Finish());
  ASSERT_EQ(lib.bones.size(), 2u);
  const LibBone& arm = lib.bones.at("Arm");
  EXPECT_EQ(std::tie(arm.translationAnimId, arm.rotationAnimId, arm.scaleAnimId),
            std::make_tuple(1u, 2u, 3u));
  EXPECT_EQ(lib.bones.at("").translationAnimId, 7u);
  EXPECT_EQ(lib.keyBlockStride, 32u);
}

TEST(ParseAnimLib, SequencesWithTheirStcLists) {
  Library l;
  const fixtures::M3Sequence seqs[] = {{l.f.addText("Stand"), 100, 1433}, {M3Ref{}, 5, 6}};
  l.root.sequences = l.f.add("SEQS", fixtures::Concat({seqs[0].Bytes(), seqs[1].Bytes()}), 2);
  const fixtures::M3StcList lists[] = {{l.f.add("U32_", fixtures::U32Array({3, 0, 7}), 3)},
                                       {M3FileBuilder::badIndex(0)}};
  // The STC-list count in the root is not read: the sequence count sizes the array.
  l.root.stcLists = {
      0, l.f.add("STG_", fixtures::Concat({lists[0].Bytes(), lists[1].Bytes()}), 2).index};
  const AnimLib lib = Parsed(l.Finish());
  ASSERT_EQ(lib.seqs.size(), 2u);
  EXPECT_EQ(lib.seqs[0].name, "Stand");
  EXPECT_EQ(lib.seqs[0].startMs, 100u);
  EXPECT_EQ(lib.seqs[0].endMs, 1433u);
  EXPECT_EQ(lib.seqs[0].stcIndices, (std::vector<uint32_t>{3, 0, 7}));
  EXPECT_EQ(lib.seqs[1].name, "");
  EXPECT_TRUE(lib.seqs[1].stcIndices.empty());
}

TEST(ParseAnimLib, StcPairsUpToTheShorterArrayFirstReferenceWins) {
  Library l;
  M3Stc stc = l.Stc({101, 101, 103}, {Anim(2, 0), Anim(2, 1)});
  stc.priority = 9;
  stc.keyBlocks[2] = {4, l.vec3Keys3.index};
  stc.keyBlocks[12] = {77, M3FileBuilder::badIndex(0).index};
  l.Stcs({stc});
  const AnimLib lib = Parsed(l.Finish());
  ASSERT_EQ(lib.stcs.size(), 1u);
  const LibStc& s = lib.stcs[0];
  EXPECT_EQ(s.priority, 9);
  EXPECT_EQ(s.animRefs.size(), 1u);
  EXPECT_EQ(s.animRefs.at(101), Anim(2, 0));
  EXPECT_EQ(s.animRefs.count(103), 0u);
  EXPECT_EQ(s.keyBlockCounts[2], 4u);
  EXPECT_NE(s.keyBlockOffsets[2], 0u);
  // An index outside the table resolves to offset 0; the count is kept.
  EXPECT_EQ(s.keyBlockOffsets[12], 0u);
  EXPECT_EQ(s.keyBlockCounts[12], 77u);
}

TEST(ParseAnimLib, BadReferenceIndexReadsFromTheStartOfTheFile) {
  Library l;
  M3Stc stc = l.Stc({}, {Anim(2, 0)});
  stc.animIds = M3FileBuilder::badIndex(1);
  l.Stcs({stc});
  const AnimLib lib = Parsed(l.Finish());
  ASSERT_EQ(lib.stcs.size(), 1u);
  // The one id read from offset 0 is the file's magic.
  EXPECT_EQ(lib.stcs[0].animRefs.at(common::ForwardTag("43DM")), Anim(2, 0));
}

TEST(ParseAnimLib, RejectsABadHeaderOrARootShorterThan88Bytes) {
  Library l;
  l.root.size = 87;
  M3FileBuilder::Knobs rootEndsFile;
  rootEndsFile.tableFirst = true;
  const M3Ref r = l.f.add("MODL", l.root.Bytes(), 1);
  const ByteVec shortRoot = l.f.finish(r.index, rootEndsFile);
  AnimLib lib;
  EXPECT_FALSE(ParseAnimLib(shortRoot, lib));
  EXPECT_EQ(lib.bytes, shortRoot);
  EXPECT_TRUE(lib.stcs.empty() && lib.seqs.empty() && lib.bones.empty());
  AnimLib tiny;
  EXPECT_FALSE(ParseAnimLib(ByteVec(23, 0), tiny));
}

class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const M3Ref vec3 = l.Blocks({
        {3, l.frames3.index, 3, l.vec3Keys3.index},  // 0: fine
        {3, l.frames3.index, 2, l.vec3Keys2.index},  // 1: 3 frames, 2 keys
        {3, l.frames3.index, 0, l.emptyKeys.index},  // 2: no keys
        {3, 0x7FFF, 3, l.vec3Keys3.index},           // 3: frame index outside the table
        {3, l.frames3.index, 3, 0x7FFF},             // 4: key index outside the table
        // 5, 6: 2^30 frames and keys, past the end of the file.
        {0x40000000, l.frames3.index, 0x40000000, l.vec3Keys3.index},
        {0x40000000, l.frames3.index, 0x40000000, l.vec3Keys3.index},
    });
    const M3Ref quat = l.Blocks({{3, l.frames3.index, 3, l.quatKeys3.index}});
    M3Stc stc =
        l.Stc({10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 30, 31},
              {Anim(2, 0), Anim(2, 1), Anim(2, 2), Anim(2, 3), Anim(2, 4), Anim(2, 5), Anim(2, 6),
               Anim(2, 0xFFFF), Anim(3, 0), Anim(3, 1), Anim(14, 0), Anim(1, 0)});
    // Far more blocks than the array holds: block 0xFFFF lies past the end of the file.
    stc.keyBlocks[2] = {0x10000, vec3.index};
    stc.keyBlocks[3] = quat;
    M3Stc cut = l.Stc({10}, {Anim(2, 0)});
    cut.keyBlocks[2] = {1, M3FileBuilder::badIndex(0).index};  // offset 0: the header
    l.Stcs({stc, cut});
    lib = Parsed(l.Finish());
  }

  Library l;
  AnimLib lib;
};

TEST_F(TrackTest, ResolvesFramesAndKeysInPlace) {
  LibTrack t;
  ASSERT_TRUE(lib.Track(0, 10, 2, 12, t));
  EXPECT_EQ(t.count, 3u);
  EXPECT_EQ(t.keySize, 12u);
  EXPECT_EQ(t.Frame(0), 0);
  EXPECT_EQ(t.Frame(2), -50);
  EXPECT_EQ(t.KeyFloat(2, 0), 7.0f);
  EXPECT_EQ(t.KeyFloat(1, 2), 6.0f);
  EXPECT_GE(t.frames, lib.bytes.data());
  EXPECT_LT(t.keys, lib.bytes.data() + lib.bytes.size());
  ASSERT_TRUE(lib.Track(0, 20, 3, 16, t));
  EXPECT_EQ(t.KeyFloat(1, 2), 1.0f);
  // 3 frames and 2 keys: 2 usable.
  ASSERT_TRUE(lib.Track(0, 11, 2, 12, t));
  EXPECT_EQ(t.count, 2u);
  // The header at offset 0 read as a key block: its frame count is the table offset and
  // its frame index the table's entry count, outside the table.
  EXPECT_FALSE(lib.Track(1, 10, 2, 12, t));
}

TEST_F(TrackTest, FailureTable) {
  const struct {
    const char* name;
    uint32_t stc, id, type, keySize;
  } cases[] = {
      {"wrong key type", 0, 10, 3, 16},
      {"unknown id", 0, 99, 2, 12},
      {"no keys", 0, 12, 2, 12},
      {"frame index outside the table", 0, 13, 2, 12},
      {"key index outside the table", 0, 14, 2, 12},
      {"frames past the end (no key bytes asked)", 0, 15, 2, 0},
      {"frames and keys past the end", 0, 16, 2, 12},
      {"key block past the end", 0, 17, 2, 12},
      {"key size too large for the key array", 0, 10, 2, 0x7FFFFFFF},
      {"block index at the count", 0, 21, 3, 16},
      {"key type past the thirteen stored", 0, 30, 14, 4},
      {"type 1 with no blocks", 0, 31, 1, 8},
      {"STC index equal to the count", 2, 10, 2, 12},
  };
  for (const auto& c : cases) {
    LibTrack t;
    EXPECT_FALSE(lib.Track(c.stc, c.id, c.type, c.keySize, t)) << c.name;
  }
}

TEST(AnimLibTrack, FrameIndexAtTheHeadersEntryCountIsOutsideTheTable) {
  // The header counts one entry fewer than the table holds. The entry past the count names
  // a good frame array: a frame index equal to the count must not reach it.
  Library l;
  const uint32_t hidden = l.f.entryCount() + 5;  // after the blocks, ids, refs, STCs and root
  M3Stc stc = l.Stc({10, 11}, {Anim(2, 0), Anim(2, 1)});
  stc.keyBlocks[2] = l.Blocks({{3, hidden, 3, l.vec3Keys3.index}, {3, l.frames3.index, 3, l.vec3Keys3.index}});
  l.Stcs({stc});
  const M3Ref root = l.f.add("MODL", l.root.Bytes(), 1);
  ASSERT_EQ(l.f.add("I32_", fixtures::U32Array({0, 100, 200}), 3).index, hidden);
  M3FileBuilder::Knobs knobs;
  knobs.tableCount = hidden;
  const AnimLib lib = Parsed(l.f.finish(root.index, knobs));
  LibTrack t;
  EXPECT_TRUE(lib.Track(0, 11, 2, 12, t));  // the same keys with frames inside the table
  EXPECT_FALSE(lib.Track(0, 10, 2, 12, t));
}

TEST(ParseAnimLib, AModelFileParsesAsALibrary) {
  fixtures::M3SampleOptions o;
  o.bones = 4;
  o.sequences = 3;
  o.stcs = 2;
  o.keys = 5;
  const AnimLib lib = Parsed(fixtures::M3SampleFile(o));
  ASSERT_EQ(lib.bones.size(), 4u);
  ASSERT_EQ(lib.seqs.size(), 3u);
  ASSERT_EQ(lib.stcs.size(), 2u);
  EXPECT_EQ(lib.seqs[2].name, "Seq2");
  EXPECT_EQ(lib.seqs[2].stcIndices, (std::vector<uint32_t>{0}));
  const LibBone& bone = lib.bones.at("Bone3");
  LibTrack t;
  ASSERT_TRUE(lib.Track(1, bone.translationAnimId, 2, 12, t));
  EXPECT_EQ(t.count, 5u);
  EXPECT_EQ(t.Frame(4), 400);
  EXPECT_EQ(t.KeyFloat(4, 1), 2.0f);
  EXPECT_TRUE(lib.Track(1, bone.rotationAnimId, 3, 16, t));
  EXPECT_TRUE(lib.Track(1, bone.scaleAnimId, 2, 12, t));
}

}  // namespace
}  // namespace qvt::modern::assets::m3
