// Baking edge cases (time sets, priority order, speeds, ambient overlay, sign continuity,
// broken bone references) and the bake checked pose by pose against an independent legacy
// evaluator, both on the baked keys and through the written model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "fixtures/m3_anim_builder.h"
#include "legacy_pose.h"
#include "models/m2_build.h"
#include "models/m3_bake.h"
#include "models/srt.h"

namespace qvt::modern::assets::m3 {
namespace {

using common::Mat4;
using fixtures::M3AnimSpec;
using fixtures::M3AnimTrack;

AnimLib Library(const M3AnimSpec& spec) {
  AnimLib lib;
  EXPECT_TRUE(ParseAnimLib(fixtures::M3AnimFile(spec), lib));
  return lib;
}

BoneRec Bone(const std::string& name, int16_t parent) {
  BoneRec b;
  b.name = name;
  b.parent = parent;
  b.rotation = {0, 0, 0, 1};
  b.scale = {1, 1, 1};
  return b;
}

Model OneBone() {
  Model m;
  m.bones = {Bone("B", -1)};
  m.inverseBind = {Mat4::Identity()};
  return m;
}

// Bone "B" animating translation (id 1), rotation (2), scale (3).
M3AnimSpec OneBoneSpec(std::vector<M3AnimTrack> tracks, uint32_t start, uint32_t end) {
  M3AnimSpec spec;
  spec.bones = {{"B", 1, 2, 3}};
  spec.stcs = {{0, std::move(tracks)}};
  spec.seqs = {{"S", start, end, {0}}};
  return spec;
}

M3AnimTrack Translation(std::vector<int32_t> frames, std::vector<float> values) {
  return {1, 2, std::move(frames), std::move(values)};
}

TEST(BakeTimes, FramesOutsideTheSpanAddNoTimeButStillInterpolate) {
  const AnimLib lib = Library(OneBoneSpec({Translation({-50, 100, 2000}, {0, 0, 0, 3, 0, 0, 9, 0, 0})}, 0, 1000));
  BakeResult r;
  ASSERT_TRUE(BakeSequences(OneBone(), lib, ParseSeqMap("S:0"), Mat4::Identity(), r));
  const auto& keys = *r.boneKeys[0][0];
  EXPECT_EQ(keys.times, (std::vector<int32_t>{0, 100, 1000}));
  EXPECT_FLOAT_EQ(keys.translations[0][0], 1.0f);  // a third of the way from 0 to 3
  EXPECT_FLOAT_EQ(keys.translations[1][0], 3.0f);
  EXPECT_FLOAT_EQ(keys.translations[2][0], 3.0f + 6.0f * 900.0f / 1900.0f);
}

TEST(BakeSampling, AtATimeTwoKeysShareTheLaterOneHolds) {
  const AnimLib lib = Library(OneBoneSpec({Translation({0, 100, 100, 200}, {0, 0, 0, 1, 0, 0, 5, 0, 0, 9, 0, 0})}, 0, 200));
  BakeResult r;
  ASSERT_TRUE(BakeSequences(OneBone(), lib, ParseSeqMap("S:0"), Mat4::Identity(), r));
  const auto& keys = *r.boneKeys[0][0];
  ASSERT_EQ(keys.times, (std::vector<int32_t>{0, 100, 200}));
  EXPECT_EQ(keys.translations[1], (std::array<float, 3>{5, 0, 0}));
}

TEST(BakeSampling, RotationBetweenKeysIsTheNormalizedLerp) {
  // Rotation keys at 0 and 100 (identity, a quarter turn about z); the translation's key at
  // 50 makes the bake sample the rotation half way.
  const float h = std::sqrt(0.5f);
  const AnimLib lib = Library(OneBoneSpec(
      {Translation({0, 50, 100}, {0, 0, 0, 0, 0, 0, 0, 0, 0}), {2, 3, {0, 100}, {0, 0, 0, 1, 0, 0, h, h}}}, 0, 100));
  BakeResult r;
  ASSERT_TRUE(BakeSequences(OneBone(), lib, ParseSeqMap("S:0"), Mat4::Identity(), r));
  const auto& keys = *r.boneKeys[0][0];
  ASSERT_EQ(keys.times, (std::vector<int32_t>{0, 50, 100}));
  // (k0 + k1) / 2, normalized: (0, 0, h, 1 + h) / |(0, 0, h, 1 + h)|.
  const double z = std::sqrt(0.5), w = 1.0 + z, len = std::sqrt(z * z + w * w);
  const std::array<double, 4> want = {0, 0, z / len, w / len};
  for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(keys.rotations[1][c], want[c], 1e-6) << c;
}

TEST(BakeTimes, SpeedScalesDurationAndKeyTimesInSinglePrecision) {
  struct Case {
    uint32_t start, end;
    const char* map;
    uint32_t duration;
    int32_t lastKey;
  } const cases[] = {
      {0, 1001, "S:0@0.5", 501, 501},      // 500.5 rounds away from zero
      {0, 10, "S:0@0.65", 7, 7},           // float(10) x 0.65f is 6.5000001
      {5000, 6000, "S:0", 1000, 1000},     // times count from the start
      {100, 50, "S:0", 0, 0},              // an end before the start: one key at 0
      {0, 1000, "S:0@nan", 0, 0},          // NaN durations and times map to 0
      {0, 1000, "S:0@1e30", 0xFFFFFFFF, INT32_MAX},
      {0, 1000, "S:0@-2", 0, -2000},
  };
  for (const Case& c : cases) {
    const AnimLib lib = Library(OneBoneSpec({Translation({0}, {1, 2, 3})}, c.start, c.end));
    BakeResult r;
    ASSERT_TRUE(BakeSequences(OneBone(), lib, ParseSeqMap(c.map), Mat4::Identity(), r)) << c.map;
    EXPECT_EQ(r.seqs[0].durationMs, c.duration) << c.map << " " << c.end;
    EXPECT_EQ(r.boneKeys[0][0]->times.back(), c.lastKey) << c.map << " " << c.end;
  }
}

TEST(BakeOrder, StcListSortsStablyByPriorityAndUnknownIndexesCountAsZero) {
  // STC 0 and 1 (priority 3) both rotate; STC 2 (priority 1) and STC 0 both translate.
  M3AnimSpec spec;
  spec.bones = {{"B", 1, 2, 3}};
  const float half = std::sqrt(0.5f);
  spec.stcs = {{3, {Translation({0}, {5, 0, 0}), {2, 3, {0}, {half, 0, 0, half}}}},
               {3, {{2, 3, {0}, {0, half, 0, half}}}},
               {1, {Translation({0}, {7, 0, 0})}}};
  spec.seqs = {{"S", 0, 100, {0, 1, 2, 7}}};
  BakeResult r;
  ASSERT_TRUE(BakeSequences(OneBone(), Library(spec), ParseSeqMap("S:0"), Mat4::Identity(), r));
  const auto& keys = *r.boneKeys[0][0];
  EXPECT_FLOAT_EQ(keys.translations[0][0], 7.0f);  // STC 2 comes before 0
  EXPECT_NEAR(std::fabs(keys.rotations[0][0]), half, 1e-6f);  // STC 0 before STC 1
  EXPECT_NEAR(keys.rotations[0][1], 0.0f, 1e-6f);
}

TEST(BakeSequences, OneMapEntryPerSequenceAndUnmatchedNamesSkipped) {
  const AnimLib lib = Library(OneBoneSpec({Translation({0}, {1, 2, 3})}, 0, 100));
  BakeResult r;
  ASSERT_TRUE(BakeSequences(OneBone(), lib, ParseSeqMap("s:1,S:4,X:2,S:5@2@3"), Mat4::Identity(), r));
  ASSERT_EQ(r.seqs.size(), 2u);
  EXPECT_EQ(r.seqs[0].animId, 4);
  EXPECT_EQ(r.seqs[1].animId, 5);
  EXPECT_EQ(r.seqs[1].durationMs, 200u);
  EXPECT_EQ(r.seqs[1].moveSpeed, 3.0f);
  EXPECT_EQ(r.boneKeys[0][1]->times, (std::vector<int32_t>{0, 200}));
}

TEST(BakeSequences, BrokenBoneReferencesBakeAsRootsAndIdentityBinds) {
  // Bone 1 names parent 9 (none) and has no inverse bind matrix; bone 2's parent is bone 1.
  Model m;
  m.bones = {Bone("A", -1), Bone("B", 9), Bone("C", 1)};
  Mat4 ib = Mat4::Identity();
  ib.at(3, 0) = -2;
  m.inverseBind = {ib};
  M3AnimSpec spec;
  spec.bones = {{"A", 1, 2, 3}, {"B", 1, 2, 3}, {"C", 1, 2, 3}};
  spec.stcs = {{0, {Translation({0}, {1, 0, 0})}}};
  spec.seqs = {{"S", 0, 10, {0}}};
  Mat4 import = Mat4::Identity();
  import.at(3, 2) = 4;
  BakeResult r;
  ASSERT_TRUE(BakeSequences(m, Library(spec), ParseSeqMap("S:0"), import, r));
  EXPECT_EQ(r.pivots[0], (std::array<float, 3>{2, 0, 0}));
  EXPECT_EQ(r.pivots[1], (std::array<float, 3>{0, 0, 0}));
  // Root through the import matrix: translation 1 + lift 4.
  EXPECT_EQ(r.boneKeys[1][0]->translations[0], (std::array<float, 3>{1, 0, 4}));
  // Parent bone 1 has no inverse bind: its rest is the identity.
  EXPECT_EQ(r.boneKeys[2][0]->translations[0], (std::array<float, 3>{1, 0, 0}));
}

TEST(BakeSequences, ZeroBindBlockGivesZeroRestAndPivot) {
  Model m = OneBone();
  Mat4 ib{};
  ib.at(3, 0) = 5;
  m.inverseBind = {ib};
  BakeResult r;
  StaticBake(m, r);
  EXPECT_EQ(r.pivots[0], (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(common::AffineInverse(ib), [] {
    Mat4 z{};
    z.at(3, 3) = 1;
    return z;
  }());
}

TEST(BakeSequences, EmitterRateResampled) {
  Model m = OneBone();
  Emitter animated, fixed;
  animated.rateAnim = 40;
  fixed.rateAnim = 0xFFFFFFFF;
  m.emitters = {fixed, animated};
  M3AnimSpec spec = OneBoneSpec({Translation({0}, {0, 0, 0}), {40, 5, {-10, 10, 90}, {0, 2, 10}}}, 0, 50);
  BakeResult r;
  ASSERT_TRUE(BakeSequences(m, Library(spec), ParseSeqMap("S:1@2,Missing:3"), Mat4::Identity(), r));
  ASSERT_EQ(r.emitterRates.size(), 2u);
  EXPECT_TRUE(r.emitterRates[0].empty());
  ASSERT_EQ(r.emitterRates[1].size(), 1u);
  EXPECT_EQ(r.emitterRates[1][0]->times, (std::vector<int32_t>{0, 20, 100}));
  EXPECT_EQ(r.emitterRates[1][0]->values, (std::vector<float>{1.0f, 2.0f, 2.0f + 8.0f * 40.0f / 80.0f}));
}

TEST(OverlayAmbient, Cases) {
  M3AnimSpec amb;
  amb.bones = {{"A", 1, 2, 3}, {"B", 1, 2, 3}};
  amb.stcs = {{0, {Translation({0, 300}, {0, 0, 0, 3, 0, 0})}}};
  amb.seqs = {{"Amb", 1000, 1600, {0}}};
  const AnimLib ambient = Library(amb);
  Model m;
  m.bones = {Bone("A", -1), Bone("B", 0), Bone("C", -1)};
  m.inverseBind = {Mat4::Identity(), Mat4::Identity(), Mat4::Identity()};

  BakeResult r;
  EXPECT_FALSE(OverlayAmbient(m, ambient, "Amb", Mat4::Identity(), r));  // empty result
  StaticBake(m, r);
  EXPECT_FALSE(OverlayAmbient(m, ambient, "amb", Mat4::Identity(), r));
  ASSERT_TRUE(OverlayAmbient(m, ambient, "Amb", Mat4::Identity(), r));
  EXPECT_EQ(r.boneKeys[0][0]->times, (std::vector<int32_t>{0, 300, 600}));
  EXPECT_TRUE(r.boneKeys[1][0].has_value());
  EXPECT_FALSE(r.boneKeys[2][0].has_value());  // "C" is not in the ambient data
  EXPECT_FALSE(OverlayAmbient(m, ambient, "Amb", Mat4::Identity(), r));  // nothing left to serve

  // After a bake: bones with keys keep them, the others get copies in every sequence, at
  // the ambient's own times whatever the sequences' speeds.
  M3AnimSpec lib = amb;
  lib.seqs = {{"Walk", 0, 100, {0}}};
  lib.bones = {{"A", 1, 2, 3}};
  BakeResult baked;
  ASSERT_TRUE(BakeSequences(m, Library(lib), ParseSeqMap("Walk:4@2,Walk:5"), Mat4::Identity(), baked));
  ASSERT_TRUE(OverlayAmbient(m, ambient, "Amb", Mat4::Identity(), baked));
  EXPECT_EQ(baked.boneKeys[0][0]->times, (std::vector<int32_t>{0, 200}));  // 0..100 at speed 2
  for (size_t s = 0; s < 2; ++s) {
    ASSERT_TRUE(baked.boneKeys[1][s].has_value());
    EXPECT_EQ(baked.boneKeys[1][s]->times, (std::vector<int32_t>{0, 300, 600}));
  }

  // Unmatched bake: nothing to overlay onto.
  BakeResult unmatched;
  EXPECT_FALSE(BakeSequences(m, Library(lib), ParseSeqMap("None:0"), Mat4::Identity(), unmatched));
  EXPECT_FALSE(OverlayAmbient(m, ambient, "Amb", Mat4::Identity(), unmatched));
}

// `bones` bones of one sequence, all translated by one track of `frames` frames (20,000 by
// default) from `firstFrame` on.
struct SharedTrack {
  M3AnimSpec spec;
  Model model;
  SharedTrack(int bones, int32_t firstFrame, fixtures::M3AnimSeq seq, int32_t frames = 20000) {
    M3AnimTrack track = Translation({}, {});
    for (int32_t i = 0; i < frames; ++i) {
      track.frames.push_back(firstFrame + i);
      track.values.insert(track.values.end(), {0, 0, float(i)});
    }
    spec.stcs = {{0, {track}}};
    spec.seqs = {std::move(seq)};
    for (int b = 0; b < bones; ++b) {
      const std::string name = "B" + std::to_string(b);
      spec.bones.push_back({name, 1, 2, 3});
      model.bones.push_back(Bone(name, -1));
    }
  }
};

TEST(OverlayAmbient, KeyBudgetRefusesTheOverlay) {
  // 300 bones sharing one ambient track of 20,000 frames, copied into 42 sequences.
  const SharedTrack shared(300, 0, {"Amb", 0, 20000, {0}});
  const Model& m = shared.model;
  const AnimLib ambient = Library(shared.spec);
  BakeResult r;
  StaticBake(m, r);
  r.seqs.resize(42, r.seqs[0]);
  for (auto& perSeq : r.boneKeys) perSeq.resize(42);
  EXPECT_FALSE(OverlayAmbient(m, ambient, "Amb", Mat4::Identity(), r));
  EXPECT_TRUE(r.overBudget);
  for (const auto& perSeq : r.boneKeys) {
    for (const auto& k : perSeq) EXPECT_FALSE(k.has_value());
  }
}

TEST(BakeSequences, LongTracksAndListsAreRefusedBeforeTheyAreRead) {
  // 400 bones x 42 sequences share a 20,000-frame track whose frames all lie past the
  // span: one key each, but 336 million frames to read.
  const SharedTrack shared(400, 1000, {"S", 0, 0, {0}});
  std::string map;
  for (int i = 0; i < 42; ++i) map += "S:" + std::to_string(i) + ",";
  BakeResult r;
  EXPECT_FALSE(BakeSequences(shared.model, Library(shared.spec), ParseSeqMap(map), Mat4::Identity(), r));
  EXPECT_TRUE(r.overBudget);
  EXPECT_TRUE(r.seqs.empty());

  // The same with a short track and an STC list of 200,000 entries that name no record.
  std::vector<uint32_t> list(200000, 9);
  list.back() = 0;
  const SharedTrack longList(400, 0, {"S", 0, 10, list}, 2);
  BakeResult listed;
  EXPECT_FALSE(BakeSequences(longList.model, Library(longList.spec), ParseSeqMap(map), Mat4::Identity(), listed));
  EXPECT_TRUE(listed.overBudget);
}

// A full turn about z in 60-degree steps, stored with continuous signs (w runs 1 .. -1).
M3AnimTrack FullTurn() {
  M3AnimTrack t{2, 3, {}, {}};
  for (int k = 0; k <= 6; ++k) {
    const float a = float(k) * std::numbers::pi_v<float> / 6.0f;  // half angle
    t.frames.push_back(100 * k);
    t.values.insert(t.values.end(), {0, 0, std::sin(a), std::cos(a)});
  }
  return t;
}

// The compressed rotation keys of bone 0, sequence 0, of a written model.
std::vector<std::array<float, 4>> WrittenRotations(const std::vector<uint8_t>& image) {
  const test_pose::Skeleton s = test_pose::ReadSkeleton(image, 0);
  std::vector<std::array<float, 4>> out;
  for (const auto& q : s.keys.at(0).rotations) out.push_back({float(q[0]), float(q[1]), float(q[2]), float(q[3])});
  return out;
}

TEST(BakeSigns, FullTurnKeepsNeighbouringQuaternionsOnOneSide) {
  const AnimLib lib = Library(OneBoneSpec({FullTurn()}, 0, 600));
  BakeResult r;
  ASSERT_TRUE(BakeSequences(OneBone(), lib, ParseSeqMap("S:0"), Mat4::Identity(), r));
  const auto& rot = r.boneKeys[0][0]->rotations;
  ASSERT_EQ(rot.size(), 7u);
  for (size_t i = 1; i < rot.size(); ++i) EXPECT_GE(common::Dot(rot[i - 1], rot[i]), 0.0f) << i;
  EXPECT_LT(rot.back()[3], -0.99f);  // the split alone would have turned back to w > 0

  // Through the writer, without and with an emitter turning the bone.
  for (const float angle : {0.0f, 30.0f}) {
    Model m = OneBone();
    if (angle != 0.0f) {
      Emitter e;
      e.angleX = angle;
      e.angleY = 20.0f;
      m.emitters = {e};
    }
    std::vector<uint8_t> image;
    BuildM2(m, "t", "", r, nullptr, image, nullptr);
    const auto written = WrittenRotations(image);
    ASSERT_EQ(written.size(), 7u);
    for (size_t i = 1; i < written.size(); ++i) {
      EXPECT_GE(common::Dot(written[i - 1], written[i]), 0.0f) << angle << " " << i;
    }
  }
}

TEST(EmitterRotation, KeysAt240And300DegreesStayContinuous) {
  // With an identity emitter rotation, the matrix step alone gives (0, 0, 0.866, -0.5) and
  // (0, 0, -0.5, 0.866) for these keys.
  Model m = OneBone();
  m.emitters = {Emitter{}};
  BakeResult r;
  StaticBake(m, r);
  BakedKeys k;
  const float deg = std::numbers::pi_v<float> / 180.0f;
  for (const float a : {240.0f, 300.0f}) {
    k.times.push_back(static_cast<int32_t>(a));
    k.translations.push_back({0, 0, 0});
    k.scales.push_back({1, 1, 1});
    k.rotations.push_back({0, 0, std::sin(a * deg / 2), std::cos(a * deg / 2)});
  }
  r.boneKeys[0][0] = k;
  std::vector<uint8_t> image;
  BuildM2(m, "t", "", r, nullptr, image, nullptr);
  const auto q = WrittenRotations(image);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_GT(common::Dot(q[0], q[1]), 0.8f);
}

// ---- Baking against the independent evaluator ----

using test_pose::D3;
using test_pose::D4;
using test_pose::DQ;

DQ AxisAngle(D3 axis, double degrees) {
  const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double h = degrees * std::numbers::pi / 360.0;
  return {axis[0] / l * std::sin(h), axis[1] / l * std::sin(h), axis[2] / l * std::sin(h), std::cos(h)};
}

Mat4 ToMat4(const D4& d) {
  Mat4 m;
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) m.at(i, j) = static_cast<float>(d[i][j]);
  }
  return m;
}

D4 ToD4(const Mat4& m) {
  D4 d;
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) d[i][j] = m.at(i, j);
  }
  return d;
}

// Rigid inverse of R x T(t) (row vectors): T(-t) x R^T.
D4 RigidInverse(const D4& m) {
  D4 r = test_pose::Identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
  }
  for (int j = 0; j < 3; ++j) {
    r[3][j] = -(m[3][0] * r[0][j] + m[3][1] * r[1][j] + m[3][2] * r[2][j]);
  }
  return r;
}

struct Chain {
  Model model;
  AnimLib lib;
  Mat4 import;
  std::vector<int32_t> frames;
  // Per bone, per frame: the M3 local values the tracks hold.
  std::vector<std::vector<D3>> t, s;
  std::vector<std::vector<DQ>> q;
};

// A 3-bone chain with rotated and translated binds, every bone animated in translation,
// rotation and uniform scale at the same frames, and an import matrix that turns, scales
// uniformly and lifts.
Chain MakeChain() {
  Chain c;
  c.frames = {0, 130, 400, 700, 1000};
  M3AnimSpec spec;
  spec.seqs = {{"S", 2000, 3000, {0}}};
  spec.stcs = {{0, {}}};
  D4 bindWorld = test_pose::Identity();
  for (int b = 0; b < 3; ++b) {
    const std::string name = "Bone" + std::to_string(b);
    c.model.bones.push_back(Bone(name, static_cast<int16_t>(b - 1)));
    // Bind pose: each bone turned and moved from its parent.
    bindWorld = test_pose::Mul(
        test_pose::Mul(test_pose::Rotate(AxisAngle({1.0 + b, 2, -1}, 25.0 + 20 * b)),
                       test_pose::Translate({0.5 * b, 1.0 + b, -0.25})),
        bindWorld);
    c.model.inverseBind.push_back(ToMat4(RigidInverse(bindWorld)));
    const uint32_t id = 10 * (b + 1);
    spec.bones.push_back({name, id, id + 1, id + 2});
    M3AnimTrack tt{id, 2, c.frames, {}}, rt{id + 1, 3, c.frames, {}}, st{id + 2, 2, c.frames, {}};
    c.t.emplace_back();
    c.q.emplace_back();
    c.s.emplace_back();
    for (size_t k = 0; k < c.frames.size(); ++k) {
      const D3 tv = {0.3 * k - b, 1.5 + 0.2 * b, 0.1 * k * k};
      const DQ qv = AxisAngle({0.2 * b + 0.1, 1, 0.5 * k}, 40.0 * k - 30.0 * b);
      const double sv = 1.0 + 0.1 * k - 0.05 * b;
      c.t[b].push_back(tv);
      c.q[b].push_back(qv);
      c.s[b].push_back({sv, sv, sv});
      for (double v : tv) tt.values.push_back(float(v));
      for (double v : qv) rt.values.push_back(float(v));
      for (int i = 0; i < 3; ++i) st.values.push_back(float(sv));
    }
    spec.stcs[0].tracks.insert(spec.stcs[0].tracks.end(), {tt, rt, st});
  }
  c.lib = Library(spec);
  c.import = ToMat4(test_pose::Mul(
      test_pose::Mul(test_pose::Rotate(AxisAngle({1, 0, 0}, -90)), test_pose::Scale({0.5, 0.5, 0.5})),
      test_pose::Translate({0, 0, 1.75})));
  return c;
}

// IB_b x L_b x G_parent, with G_root's parent = import: where the M3 data puts bone b's
// skinning transform at frame k.
std::vector<D4> Expected(const Chain& c, size_t k) {
  std::vector<D4> out;
  D4 g = ToD4(c.import);
  for (size_t b = 0; b < c.model.bones.size(); ++b) {
    const D4 l = test_pose::Mul(test_pose::Mul(test_pose::Scale(c.s[b][k]), test_pose::Rotate(c.q[b][k])),
                                test_pose::Translate(c.t[b][k]));
    g = test_pose::Mul(l, g);
    out.push_back(test_pose::Mul(ToD4(c.model.inverseBind[b]), g));
  }
  return out;
}

// Largest |got - want| / max(1, |want|) over the 4x3 affine part.
double RelativeError(const D4& got, const D4& want) {
  double e = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) e = std::max(e, std::fabs(got[i][j] - want[i][j]) / std::max(1.0, std::fabs(want[i][j])));
  }
  return e;
}

double AbsoluteError(const D4& got, const D4& want) {
  double e = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) e = std::max(e, std::fabs(got[i][j] - want[i][j]));
  }
  return e;
}

TEST(BakeAgainstEvaluator, ChainPosesMatchAtEveryKeyTime) {
  const Chain c = MakeChain();
  BakeResult r;
  ASSERT_TRUE(BakeSequences(c.model, c.lib, ParseSeqMap("S:0"), c.import, r));

  test_pose::Skeleton baked;
  for (size_t b = 0; b < 3; ++b) {
    baked.parents.push_back(c.model.bones[b].parent);
    baked.pivots.push_back({r.pivots[b][0], r.pivots[b][1], r.pivots[b][2]});
    const BakedKeys& k = *r.boneKeys[b][0];
    ASSERT_EQ(k.times, c.frames);
    test_pose::Keys keys;
    keys.times = k.times;
    for (size_t i = 0; i < k.times.size(); ++i) {
      keys.translations.push_back({k.translations[i][0], k.translations[i][1], k.translations[i][2]});
      keys.scales.push_back({k.scales[i][0], k.scales[i][1], k.scales[i][2]});
      keys.rotations.push_back({k.rotations[i][0], k.rotations[i][1], k.rotations[i][2], k.rotations[i][3]});
    }
    baked.keys.push_back(keys);
  }

  std::vector<uint8_t> image;
  BuildM2(c.model, "chain", "", r, nullptr, image, nullptr);
  const test_pose::Skeleton written = test_pose::ReadSkeleton(image, 0);
  ASSERT_EQ(written.keys.size(), 3u);

  double extent = 0;
  for (size_t k = 0; k < c.frames.size(); ++k) {
    for (const D4& m : Expected(c, k)) {
      for (int j = 0; j < 3; ++j) extent = std::max(extent, std::fabs(m[3][j]));
    }
  }
  extent = std::max(extent, 1.0);

  double bakedMax = 0, writtenMax = 0;
  for (size_t k = 0; k < c.frames.size(); ++k) {
    const auto want = Expected(c, k);
    const auto fromBake = test_pose::Pose(baked, c.frames[k]);
    const auto fromFile = test_pose::Pose(written, c.frames[k]);
    for (size_t b = 0; b < 3; ++b) {
      bakedMax = std::max(bakedMax, RelativeError(fromBake[b], want[b]));
      writtenMax = std::max(writtenMax, AbsoluteError(fromFile[b], want[b]) / extent);
    }
  }
  std::printf("bake vs evaluator: max relative error %.3g; written model: max error / extent %.3g\n",
              bakedMax, writtenMax);
  RecordProperty("bakedMaxError", std::to_string(bakedMax));
  RecordProperty("writtenMaxError", std::to_string(writtenMax));
  EXPECT_LT(bakedMax, 1e-4);
  EXPECT_LT(writtenMax, 1e-4);
}

}  // namespace
}  // namespace qvt::modern::assets::m3
