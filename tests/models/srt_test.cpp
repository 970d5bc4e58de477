/*
 * Tests DecomposeSRT, which splits a matrix into per-row scale, a quaternion and the translation
 * held in row 3, and QuatFromMatrix. Pure rotations pin down which branch handles each diagonal
 * case and ties between diagonal entries. A zeroed row must give scale 1 and finite output. Twenty
 * thousand seeded random scale-rotation-translation matrices must round-trip within 1e-5.
 */
#include "models/srt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace qvt::modern::assets::common {
namespace {

// Starts from identity, so row 3, where translation goes, is zero unless a caller sets it.
Mat4 Rows(const std::array<std::array<float, 3>, 3>& r) {
  Mat4 m = Mat4::Identity();
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) m.at(i, j) = r[i][j];
  }
  return m;
}

TEST(DecomposeSRT, OneMatrixPerBranchAndTheTies) {
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* what;
    std::array<std::array<float, 3>, 3> rows;
    Quat want;
  } const cases[] = {
      {"trace > 0", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0, 1}},
      {"x largest", {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {1, 0, 0, 0}},
      {"y largest", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 1, 0, 0}},
      {"z largest", {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, 1, 0}},
      // 180 degrees about (1, 1, 0): a00 = a11 > a22 goes to y.
      {"x = y tie", {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}}, {h, h, 0, 0}},
      // 180 degrees about (1, -1, 0): the same tie, where the branches differ in sign.
      {"x = y tie, signs apart", {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}}, {-h, h, 0, 0}},
      // 180 degrees about (1, 0, -1): a00 = a22 > a11 goes to z.
      {"x = z tie", {{{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}}, {-h, 0, h, 0}},
      // 180 degrees about (0, 1, 1): a11 = a22 > a00 goes to z.
      {"y = z tie", {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}, {0, h, h, 0}},
      // 120 degrees about (1, 1, 1): trace exactly 0 is not > 0; all equal goes to z.
      {"trace 0", {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}, {0.5f, 0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    Mat4 m = Rows(c.rows);
    // The translation goes in row 3 and must come back unchanged without affecting the rotation.
    m.at(3, 0) = 4;
    m.at(3, 1) = -5;
    m.at(3, 2) = 6;
    Vec3 s, t;
    Quat q;
    DecomposeSRT(m, s, q, t);
    // Adding 1 to both sides lets EXPECT_FLOAT_EQ's few-ULP tolerance work for components near
    // zero, where a ULP of 0 alone is far too tight.
    for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(q[i] + 1.0f, c.want[i] + 1.0f) << c.what << " " << i;
    EXPECT_EQ(s, (Vec3{1, 1, 1})) << c.what;
    EXPECT_EQ(t, (Vec3{4, -5, 6})) << c.what;
    // QuatFromMatrix on the bare rotation must match exactly, with the translation row excluded.
    EXPECT_EQ(QuatFromMatrix(Rows(c.rows)), q) << c.what;
  }
}

// Row 1 is zeroed, so its length is 0. The expected scale of 1 for that row (instead of 0) and the
// finite components show it is kept out of any division.
TEST(DecomposeSRT, ZeroRowCountsAsScaleOne) {
  Mat4 m = Mat4::Identity();
  for (size_t j = 0; j < 3; ++j) m.at(1, j) = 0.0f;
  m.at(0, 0) = 3.0f;
  Vec3 s, t;
  Quat q;
  DecomposeSRT(m, s, q, t);
  EXPECT_EQ(s, (Vec3{3, 1, 1}));
  for (const float c : q) EXPECT_TRUE(std::isfinite(c));
}

TEST(DecomposeSRT, RandomRoundTrip) {
  std::mt19937 rng(7);
  // Each translation component lies within 10 / sqrt(3), so the translation vector is never longer
  // than 10.
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), scale(0.5f, 2.0f), move(-10.0f / std::sqrt(3.0f), 10.0f / std::sqrt(3.0f));
  float worstQ = 0, worstS = 0, worstT = 0;
  for (int n = 0; n < 20000; ++n) {
    Quat q = {unit(rng), unit(rng), unit(rng), unit(rng)};
    const float len = std::sqrt(Dot(q, q));
    // Nearly zero quaternions are skipped, so normalising never divides by a tiny length.
    if (len < 0.1f) continue;
    for (float& c : q) c /= len;
    const Vec3 s = {scale(rng), scale(rng), scale(rng)};
    const Vec3 t = {move(rng), move(rng), move(rng)};
    Mat4 m = MatrixFromQuat(q);
    for (size_t r = 0; r < 3; ++r) {
      // Row r is scaled by s[r], matching how DecomposeSRT reports scale per row.
      for (size_t c = 0; c < 3; ++c) m.at(r, c) *= s[r];
      m.at(3, r) = t[r];
    }
    Vec3 gs, gt;
    Quat gq;
    DecomposeSRT(m, gs, gq, gt);
    // q and -q give the same rotation, so the result is compared with its sign aligned to the
    // input.
    const float sign = Dot(gq, q) < 0 ? -1.0f : 1.0f;
    for (size_t i = 0; i < 4; ++i) worstQ = std::max(worstQ, std::fabs(sign * gq[i] - q[i]));
    for (size_t i = 0; i < 3; ++i) {
      // Scale error is measured relative to the scale, which ranges from 0.5 to 2.
      worstS = std::max(worstS, std::fabs(gs[i] - s[i]) / s[i]);
      worstT = std::max(worstT, std::fabs(gt[i] - t[i]));
    }
  }
  EXPECT_LT(worstQ, 1e-5f);
  EXPECT_LT(worstS, 1e-5f);
  EXPECT_LT(worstT, 1e-5f);
}

}  // namespace
}  // namespace qvt::modern::assets::common
