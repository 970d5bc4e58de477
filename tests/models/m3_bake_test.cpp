/*
 * Tests for baking that build their input from one generated sample file: static bakes, bakes
 * refused for an unmatched map or an over-budget key count, and a matrix
 * scale/rotation/translation decomposition round trip. Each bake test parses the sample, calls the
 * bake, and checks the shape of the BakeResult it fills.
 */
#include "models/m3_bake.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/m3_writer.h"
#include "models/srt.h"

namespace qvt::modern::assets::m3 {
namespace {

using common::Mat4;

// Parses one generated file twice, as a model under an identity import matrix and as an animation
// library, so both views describe the same bones and sequences.
struct Sample {
  Model model;
  AnimLib lib;
  explicit Sample(const fixtures::M3SampleOptions& o) {
    const auto bytes = fixtures::M3SampleFile(o);
    EXPECT_TRUE(ParseModel(bytes.data(), bytes.size(), Mat4::Identity(), model));
    EXPECT_TRUE(ParseAnimLib(bytes, lib));
  }
};

TEST(StaticBake, OneStaticSequenceAndAPivotPerBone) {
  Sample s({});
  BakeResult r;
  StaticBake(s.model, r);
  ASSERT_EQ(r.seqs.size(), 1u);
  EXPECT_EQ(r.seqs[0].animId, 0);
  EXPECT_EQ(r.seqs[0].durationMs, 1000u);
  EXPECT_EQ(r.seqs[0].moveSpeed, 0.0f);
  ASSERT_EQ(r.boneKeys.size(), s.model.bones.size());
  for (const auto& perSeq : r.boneKeys) {
    ASSERT_EQ(perSeq.size(), 1u);
    EXPECT_FALSE(perSeq[0].has_value());
  }
  EXPECT_EQ(r.pivots.size(), s.model.bones.size());
  EXPECT_TRUE(r.emitterRates.empty());
}

TEST(BakeSequences, NoMatchingSequenceStillFillsPivots) {
  Sample s({});
  BakeResult r;
  // "Nothing" matches no library sequence, so the bake fails, yet one pivot per bone is still
  // written.
  EXPECT_FALSE(BakeSequences(s.model, s.lib, ParseSeqMap("Nothing:0"), Mat4::Identity(), r));
  EXPECT_TRUE(r.seqs.empty());
  EXPECT_TRUE(r.boneKeys.empty());
  EXPECT_FALSE(r.overBudget);
  EXPECT_EQ(r.pivots.size(), s.model.bones.size());
}

TEST(BakeSequences, KeyBudgetRefusesBeforeAllocating) {
  fixtures::M3SampleOptions o;
  o.bones = 200;
  o.sequences = 1;
  o.stcs = 1;
  // 200 bones x 40 map entries x 30,000 keys is 240 million keys, which the budget must refuse.
  o.keys = 30000;
  Sample s(o);
  ASSERT_FALSE(s.lib.seqs.empty());
  std::string map;
  // Every entry names the same sequence under a new anim id, so that one sequence counts 40 times.
  for (int i = 0; i < 40; ++i) map += s.lib.seqs[0].name + ":" + std::to_string(i) + ",";
  BakeResult r;
  EXPECT_FALSE(BakeSequences(s.model, s.lib, ParseSeqMap(map), Mat4::Identity(), r));
  EXPECT_TRUE(r.overBudget);
  EXPECT_TRUE(r.boneKeys.empty());
}

TEST(DecomposeSRT, RoundTripsScaleRotationTranslation) {
  const common::Quat q = {0.18257419f, 0.36514837f, 0.54772256f, 0.73029674f};
  Mat4 m = common::MatrixFromQuat(q);
  const float s[3] = {0.5f, 2.0f, 1.25f};
  for (size_t r = 0; r < 3; ++r) {
    // Multiplying row r by s[r] puts a per-axis scale ahead of the rotation, which DecomposeSRT
    // must recover as scale[r].
    for (size_t c = 0; c < 3; ++c) m.at(r, c) *= s[r];
  }
  m.at(3, 0) = 1;
  m.at(3, 1) = -2;
  m.at(3, 2) = 3;
  common::Vec3 scale, t;
  common::Quat rot;
  common::DecomposeSRT(m, scale, rot, t);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(scale[i], s[i], 1e-5f);
  // q and -q are the same rotation, so the sign is matched before comparing.
  const float sign = common::Dot(rot, q) < 0 ? -1.0f : 1.0f;
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(sign * rot[i], q[i], 1e-5f);
  EXPECT_EQ(t, (common::Vec3{1, -2, 3}));
}

}  // namespace
}  // namespace qvt::modern::assets::m3
