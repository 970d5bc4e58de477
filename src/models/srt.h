#pragma once
// Splitting a transform into scale, rotation and translation, and the quaternion of a
// rotation matrix, in the row-vector convention of Mat4. Quaternions are (x, y, z, w).

#include <array>

#include "models/mat4.h"

namespace qvt::modern::assets::common {

using Quat = std::array<float, 4>;
using Vec3 = std::array<float, 3>;

// The quaternion of the upper 3x3 block of `m`, taken as it stands (no scale divided out,
// no normalisation, no sign adjustment). Ties between the diagonal terms go to y before z.
Quat QuatFromMatrix(const Mat4& m);

// The rotation matrix of a quaternion (upper 3x3 block; translation zero, m[3][3] = 1).
Mat4 MatrixFromQuat(const Quat& q);

// Scale = the lengths of the first three rows (1 for a row of length exactly 0); rotation =
// QuatFromMatrix of the rows divided by their scale; translation = the fourth row. The
// quaternion is neither normalised nor sign-adjusted: callers keep signs continuous.
void DecomposeSRT(const Mat4& m, Vec3& scale, Quat& rotation, Vec3& translation);

inline float Dot(const Quat& a, const Quat& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

}  // namespace qvt::modern::assets::common
