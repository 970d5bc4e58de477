#pragma once
// Float to integer conversions that are defined for every input. A plain cast of a NaN or
// of a value outside the target's range is undefined behaviour in C++, and formats read
// from files (or computed from them) can hold either. Each helper clamps in floating point
// first and maps NaN to a value the caller chooses.

#include <cmath>
#include <cstdint>

namespace qvt::modern::assets::common {

// Nearest integer, halves away from zero, as a u32: below 0 -> 0, above the range -> max.
inline uint32_t RoundToU32(float x, uint32_t nanValue) {
  if (std::isnan(x)) return nanValue;
  const float r = std::round(x);
  if (r <= 0.0f) return 0;
  if (r >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

// Nearest integer, halves away from zero, as an i32 clamped to its range.
inline int32_t RoundToI32(float x, int32_t nanValue) {
  if (std::isnan(x)) return nanValue;
  const float r = std::round(x);
  if (r <= -2147483648.0f) return INT32_MIN;
  if (r >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Truncation toward zero into [lo, hi] (a range inside i32).
inline int32_t TruncateToRange(float x, int32_t lo, int32_t hi, int32_t nanValue) {
  if (std::isnan(x)) return nanValue;
  if (x <= static_cast<float>(lo)) return lo;
  if (x >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(x);
}

}  // namespace qvt::modern::assets::common
