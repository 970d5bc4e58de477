#pragma once
// A 4x4 float matrix in the row-vector convention the model converters share: a point is a
// row vector multiplied on the left (p' = p x M), so Multiply(a, b) applies a first, and the
// translation is the fourth row. Stored as 16 floats row by row.

#include <array>
#include <cstddef>

namespace qvt::modern::assets::common {

struct Mat4 {
  std::array<float, 16> m{};

  float& at(size_t row, size_t column) { return m[row * 4 + column]; }
  float at(size_t row, size_t column) const { return m[row * 4 + column]; }

  static Mat4 Identity();
  bool operator==(const Mat4&) const = default;
};

// The full 4x4 product a x b (a applied first to a row vector).
Mat4 Multiply(const Mat4& a, const Mat4& b);

// The inverse of an affine matrix: the upper 3x3 block R becomes its adjugate divided by
// its determinant (all zero when the determinant is exactly 0), the fourth row becomes
// -t x R^-1 with t the first three floats of the fourth row, the fourth column (0, 0, 0, 1).
// The fourth column of the input is not read.
Mat4 AffineInverse(const Mat4& matrix);

// p x M for the point p = (x, y, z, 1): x*row0 + y*row1 + z*row2 + row3, first three floats.
// Inline: the model reader calls both once per vertex.
inline std::array<float, 3> TransformPoint(const Mat4& matrix, const std::array<float, 3>& p) {
  std::array<float, 3> out;
  for (size_t c = 0; c < 3; ++c) {
    out[c] =
        p[0] * matrix.at(0, c) + p[1] * matrix.at(1, c) + p[2] * matrix.at(2, c) + matrix.at(3, c);
  }
  return out;
}

// v x M for the direction v = (x, y, z, 0): x*row0 + y*row1 + z*row2, first three floats.
inline std::array<float, 3> TransformVector(const Mat4& matrix, const std::array<float, 3>& v) {
  std::array<float, 3> out;
  for (size_t c = 0; c < 3; ++c) {
    out[c] = v[0] * matrix.at(0, c) + v[1] * matrix.at(1, c) + v[2] * matrix.at(2, c);
  }
  return out;
}

}  // namespace qvt::modern::assets::common
