#include "models/mat4.h"

#include <gtest/gtest.h>

namespace qvt::modern::assets::common {
namespace {

Mat4 Rows(std::initializer_list<float> values) {
  Mat4 m;
  size_t i = 0;
  for (float v : values) m.m[i++] = v;
  return m;
}

TEST(Mat4, ProductAppliesTheLeftMatrixFirst) {
  // a scales x by 2; b translates by (1, 0, 0): a point (1, 0, 0) goes to 2, then 3.
  const Mat4 a = Rows({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const Mat4 b = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1});
  EXPECT_EQ(TransformPoint(Multiply(a, b), {1, 0, 0}), (std::array<float, 3>{3, 0, 0}));
  EXPECT_EQ(TransformPoint(Multiply(b, a), {1, 0, 0}), (std::array<float, 3>{4, 0, 0}));
  const Mat4 c = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  EXPECT_EQ(Multiply(c, c),
            Rows({90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440, 426, 484, 542, 600}));
}

TEST(Mat4, AffineInverseUndoesTheMatrix) {
  // A quarter turn about z, a scale of 2 and a translation.
  const Mat4 m = Rows({0, 2, 0, 7, -2, 0, 0, 7, 0, 0, 2, 7, 1, 2, 3, 9});
  const Mat4 inverse = AffineInverse(m);
  EXPECT_EQ(inverse, Rows({0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -1, 0.5f, -1.5f, 1}));
  // The fourth column is not read.
  const Mat4 affine = Rows({0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1});
  EXPECT_EQ(AffineInverse(affine), inverse);
  EXPECT_EQ(Multiply(affine, inverse), Mat4::Identity());
}

TEST(Mat4, SingularBlockGivesZerosAndAZeroTranslation) {
  const Mat4 m = Rows({1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  const Mat4 inverse = AffineInverse(m);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(inverse.m[i], 0.0f) << i;
  EXPECT_EQ(inverse.m[15], 1.0f);
}

}  // namespace
}  // namespace qvt::modern::assets::common
