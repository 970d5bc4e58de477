/*
 * Converts between 3x3 rotation blocks and (x, y, z, w) quaternions, and splits a row-vector
 * transform into scale, rotation and translation. QuatFromMatrix and DecomposeSRT copy the upper
 * 3x3 block into a plain array and share QuatOfBlock; DecomposeSRT first divides each row by its
 * length. MatrixFromQuat goes the other way and gives a pure rotation only for a unit quaternion.
 */
#include "models/srt.h"

#include <cmath>

namespace qvt::modern::assets::common {

namespace {

// The shared branch structure of QuatFromMatrix over a 3x3 block a[i][j].
Quat QuatOfBlock(const float a[3][3]) {
  const float tr = a[0][0] + a[1][1] + a[2][2];
  // With a positive trace w dominates: r = sqrt(tr + 1) equals 2|w| for a unit quaternion, so w =
  // r/2 and the other parts are off-diagonal differences over 2r. The identity gives tr 3, r 2 and
  // (0, 0, 0, 1).
  if (tr > 0.0f) {
    const float r = std::sqrt(tr + 1.0f);
    const float d = 2.0f * r;
    return {(a[1][2] - a[2][1]) / d, (a[2][0] - a[0][2]) / d, (a[0][1] - a[1][0]) / d, r / 2.0f};
  }
  // Otherwise the largest diagonal term picks the component taken from the square root, which
  // keeps d away from zero; strict comparisons send ties onward, so an x term equal to the y term
  // goes to y.
  if (a[0][0] > a[1][1] && a[0][0] > a[2][2]) {
    const float r = std::sqrt(1.0f + a[0][0] - a[1][1] - a[2][2]);
    const float d = 2.0f * r;
    return {r / 2.0f, (a[0][1] + a[1][0]) / d, (a[0][2] + a[2][0]) / d, (a[1][2] - a[2][1]) / d};
  }
  if (a[1][1] > a[2][2]) {
    const float r = std::sqrt(1.0f + a[1][1] - a[0][0] - a[2][2]);
    const float d = 2.0f * r;
    return {(a[0][1] + a[1][0]) / d, r / 2.0f, (a[1][2] + a[2][1]) / d, (a[2][0] - a[0][2]) / d};
  }
  const float r = std::sqrt(1.0f + a[2][2] - a[0][0] - a[1][1]);
  const float d = 2.0f * r;
  return {(a[0][2] + a[2][0]) / d, (a[1][2] + a[2][1]) / d, r / 2.0f, (a[0][1] - a[1][0]) / d};
}

}  // namespace

Quat QuatFromMatrix(const Mat4& m) {
  float a[3][3];
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) a[i][j] = m.at(i, j);
  }
  return QuatOfBlock(a);
}

Mat4 MatrixFromQuat(const Quat& q) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  Mat4 r = Mat4::Identity();
  r.at(0, 0) = 1.0f - 2.0f * (y * y + z * z);
  r.at(0, 1) = 2.0f * (x * y + z * w);
  r.at(0, 2) = 2.0f * (x * z - y * w);
  r.at(1, 0) = 2.0f * (x * y - z * w);
  r.at(1, 1) = 1.0f - 2.0f * (x * x + z * z);
  r.at(1, 2) = 2.0f * (y * z + x * w);
  r.at(2, 0) = 2.0f * (x * z + y * w);
  r.at(2, 1) = 2.0f * (y * z - x * w);
  r.at(2, 2) = 1.0f - 2.0f * (x * x + y * y);
  return r;
}

void DecomposeSRT(const Mat4& m, Vec3& scale, Quat& rotation, Vec3& translation) {
  float a[3][3];
  for (size_t i = 0; i < 3; ++i) {
    const float sq = m.at(i, 0) * m.at(i, 0) + m.at(i, 1) * m.at(i, 1) + m.at(i, 2) * m.at(i, 2);
    // A zero-length row keeps scale 1 so the division stays defined.
    scale[i] = sq == 0.0f ? 1.0f : std::sqrt(sq);
    for (size_t j = 0; j < 3; ++j) a[i][j] = m.at(i, j) / scale[i];
  }
  rotation = QuatOfBlock(a);
  translation = {m.at(3, 0), m.at(3, 1), m.at(3, 2)};
}

}  // namespace qvt::modern::assets::common
