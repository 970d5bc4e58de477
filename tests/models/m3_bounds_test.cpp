// Drop-in M3 files shaped to cost a product of two counts: regions that all cover the same
// vertices, ribbons that mesh into more than a skin can hold, and sequence maps that repeat
// one entry. Each is refused at its bound, and accepted just below it.

#include <gtest/gtest.h>

#include <string>

#include "fixtures/m3_writer.h"
#include "formats/byte_reader.h"
#include "models/m2_build.h"
#include "models/m3_anim_lib.h"
#include "models/m3_bake.h"
#include "models/m3_model.h"
#include "models/m3_ribbons.h"
#include "models/m3_seq_map.h"
#include "models/m3_files.h"

namespace qvt::modern::assets::m3 {
namespace {

using fixtures::M3SampleFile;
using fixtures::M3SampleOptions;

// `regions` regions each covering all of 1,024 vertices: 4 x 1,024 + 65,536 = 69,632
// covered vertices are allowed, so 68 regions pass and 69 (70,656) do not.
TEST(RegionCoverage, RegionsCoveringTheSameVerticesAreRefusedPastTheBound) {
  struct Case {
    uint32_t regions;
    bool parsed;
  };
  for (const Case c : {Case{68, true}, Case{69, false}}) {
    M3SampleOptions o;
    o.vertices = 1024;
    o.regions = c.regions;
    o.regionSpan = 1024;
    const auto bytes = M3SampleFile(o);
    Model model;
    ParseRefusal refusal;
    EXPECT_EQ(ParseModel(bytes.data(), bytes.size(), Mat4::Identity(), model, &refusal), c.parsed) << c.regions;
    EXPECT_EQ(refusal.regionsOverBudget, !c.parsed);
    if (c.parsed) {
      EXPECT_EQ(model.regions.size(), c.regions);
      EXPECT_EQ(model.vertexRegion[1023], c.regions - 1);
    } else {
      EXPECT_EQ(refusal.coveredVertices, 69u * 1024);
      EXPECT_TRUE(model.vertices.empty());
      EXPECT_TRUE(model.regions.empty());
      EXPECT_TRUE(model.bones.empty());
    }
  }
}

TEST(RegionCoverage, OnlyVerticesThatExistCount) {
  // 200 regions of which each names 60,000 vertices from vertex 1,000 of a model with
  // 1,024: each covers 24, 4,800 in all.
  testing::M3File file;
  file.Vertices(0, std::vector<fixtures::M3Vertex>(1024));
  file.Division(std::vector<fixtures::M3Region>(200, fixtures::M3Region{1000, 60000, 0, 0}));
  const auto bytes = file.Finish();
  Model model;
  ParseRefusal refusal;
  ASSERT_TRUE(ParseModel(bytes.data(), bytes.size(), Mat4::Identity(), model, &refusal));
  EXPECT_FALSE(refusal.regionsOverBudget);
  EXPECT_EQ(model.regions.size(), 200u);
}

TEST(CountsAfterMeshing, MatchesWhatMeshingBuilds) {
  Model model;
  model.inverseBind.assign(2, Mat4::Identity());
  model.vertices.resize(10);
  model.vertexRegion.resize(10);
  model.faces.resize(30);
  model.ribbons = {Ribbon{0, 0, "", 2, 64}, Ribbon{5, 0, "", 2, 64}, Ribbon{1, 0, "", 1, 8},
                   Ribbon{1, 0, "", 0, 8}};
  const MeshedCounts counts = CountsAfterMeshing(model);
  EXPECT_EQ(counts.vertices, 10u + 2 * 256);
  EXPECT_EQ(counts.faces, 30u + 2 * 384);
  RibbonsToMesh(model, 30, 1, 1);
  EXPECT_EQ(model.vertices.size(), counts.vertices);
  EXPECT_EQ(model.faces.size(), counts.faces);
}

// A model and a library that share a sequence but no bone: the map names that sequence
// again and again.
struct RepeatedMap {
  Model model;
  AnimLib lib;
  explicit RepeatedMap(uint32_t bones) {
    M3SampleOptions m;
    m.bones = bones;
    const auto modelBytes = M3SampleFile(m);
    EXPECT_TRUE(ParseModel(modelBytes.data(), modelBytes.size(), Mat4::Identity(), model));
    M3SampleOptions l;
    l.bones = 0;
    l.sequences = 1;
    EXPECT_TRUE(ParseAnimLib(M3SampleFile(l), lib));
  }
  static std::vector<SeqMap> Map(size_t entries) {
    std::string text;
    for (size_t i = 0; i < entries; ++i) text += "Seq0:0,";
    return ParseSeqMap(text);
  }
};

TEST(BakeBudget, SequencesTimesModelPartsPastTheSlotBudgetAreRefused) {
  // The sample's bones, an emitter, a ribbon and a material: with 97 bones 100 parts, and
  // 5,001 sequences make 500,100 slots, past the budget, refused before anything is
  // allocated. With 3 bones the same map bakes.
  struct Case {
    uint32_t bones;
    bool baked;
  };
  const std::vector<SeqMap> map = RepeatedMap::Map(5001);
  for (const Case c : {Case{97, false}, Case{3, true}}) {
    RepeatedMap s(c.bones);
    BakeResult r;
    EXPECT_EQ(BakeSequences(s.model, s.lib, map, Mat4::Identity(), r), c.baked) << c.bones;
    EXPECT_EQ(r.overBudget, !c.baked);
    EXPECT_EQ(r.seqs.size(), c.baked ? 5001u : 0u);
    EXPECT_EQ(r.boneKeys.size(), c.baked ? c.bones : 0u);
    EXPECT_EQ(r.pivots.size(), c.bones);
  }
}

TEST(BakeBudget, MoreSequencesThanASixteenBitLinkCanNameAreRefused) {
  RepeatedMap s(1);
  BakeResult over;
  EXPECT_FALSE(BakeSequences(s.model, s.lib, RepeatedMap::Map(32769), Mat4::Identity(), over));
  EXPECT_TRUE(over.overBudget);
  EXPECT_TRUE(over.seqs.empty());

  // 32,768 sequences of one animation id: each links to the next, the last to none.
  BakeResult full;
  ASSERT_TRUE(BakeSequences(s.model, s.lib, RepeatedMap::Map(32768), Mat4::Identity(), full));
  std::vector<uint8_t> m2;
  const float colour[3] = {255, 255, 255};
  BuildM2(s.model, "x", "", full, colour, m2, nullptr);
  common::ByteReader r(m2);
  ASSERT_EQ(r.U32At(0x1C), 32768u);
  const uint32_t records = r.U32At(0x20);
  constexpr uint32_t kSequenceSize = 64;
  EXPECT_EQ(r.I16At(records + 60), 1);
  EXPECT_EQ(r.I16At(records + 32766 * kSequenceSize + 60), 32767);
  EXPECT_EQ(r.I16At(records + 32767 * kSequenceSize + 60), -1);
  EXPECT_EQ(r.U16At(records + 32767 * kSequenceSize + 2), 32767);  // variation index
}

}  // namespace
}  // namespace qvt::modern::assets::m3
