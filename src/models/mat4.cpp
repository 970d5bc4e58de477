/*
 * Implements the row-vector matrix helpers: the identity, the full 4x4 product and the affine
 * inverse. The inverse's translation row is solved against the 3x3 block that has already been
 * inverted.
 */
#include "models/mat4.h"

namespace qvt::modern::assets::common {

Mat4 Mat4::Identity() {
  Mat4 identity;
  // A default Mat4 is all zeros, so setting the diagonal is enough.
  for (size_t i = 0; i < 4; ++i) identity.at(i, i) = 1.0f;
  return identity;
}

Mat4 Multiply(const Mat4& a, const Mat4& b) {
  Mat4 product;
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 4; ++c) {
      product.at(r, c) = a.at(r, 0) * b.at(0, c) + a.at(r, 1) * b.at(1, c) +
                         a.at(r, 2) * b.at(2, c) + a.at(r, 3) * b.at(3, c);
    }
  }
  return product;
}

Mat4 AffineInverse(const Mat4& matrix) {
  const auto e = [&](size_t r, size_t c) { return matrix.at(r, c); };
  // Cofactors of the 3x3 block, laid out as the adjugate (transposed cofactor matrix).
  float adj[3][3];
  adj[0][0] = e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1);
  adj[0][1] = e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2);
  adj[0][2] = e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1);
  adj[1][0] = e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2);
  adj[1][1] = e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0);
  adj[1][2] = e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2);
  adj[2][0] = e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0);
  adj[2][1] = e(0, 1) * e(2, 0) - e(0, 0) * e(2, 1);
  adj[2][2] = e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0);
  // Expands along the first row; the adjugate's first column holds that row's cofactors.
  const float det = e(0, 0) * adj[0][0] + e(0, 1) * adj[1][0] + e(0, 2) * adj[2][0];
  // A singular block collapses to zeros rather than to infinities and NaNs.
  const float reciprocal = det == 0.0f ? 0.0f : 1.0f / det;

  Mat4 inverse;
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) inverse.at(r, c) = adj[r][c] * reciprocal;
  }
  for (size_t c = 0; c < 3; ++c) {
    // For a pure translation (1, 2, 3) the inverted block is the identity, so this row becomes
    // (-1, -2, -3).
    inverse.at(3, c) =
        -(e(3, 0) * inverse.at(0, c) + e(3, 1) * inverse.at(1, c) + e(3, 2) * inverse.at(2, c));
  }
  inverse.at(3, 3) = 1.0f;
  return inverse;
}

}  // namespace qvt::modern::assets::common
