#include "world/range_bounds.h"

#include <cmath>
#include <limits>

#include "formats/byte_reader.h"

namespace qvt::modern::assets::wmo {
namespace {

using common::LoadF32LE;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr RangeBounds::Box kEmpty = {{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
constexpr uint32_t kPointSize = 12;

// A box that holds a point has lo <= hi; the empty one has +inf > -inf.
bool HoldsPoint(const RangeBounds::Box& box) { return box.lo[0] <= box.hi[0]; }

void Widen(RangeBounds::Box& into, const RangeBounds::Box& other) {
  for (int a = 0; a < 3; ++a) {
    into.lo[a] = other.lo[a] < into.lo[a] ? other.lo[a] : into.lo[a];
    into.hi[a] = other.hi[a] > into.hi[a] ? other.hi[a] : into.hi[a];
  }
}

// The box of one point: empty when a coordinate is NaN.
RangeBounds::Box PointBox(const uint8_t* p) {
  const float x = LoadF32LE(p), y = LoadF32LE(p + 4), z = LoadF32LE(p + 8);
  if (std::isnan(x) || std::isnan(y) || std::isnan(z)) return kEmpty;
  return {{x, y, z}, {x, y, z}};
}

}  // namespace

bool RangeBounds::Bounds(uint32_t first, uint32_t last, Box& box) {
  if (first > last || last >= count_) return false;
  const uint64_t length = uint64_t{last} - first + 1;
  Box found;
  if (tree_.empty() && length <= walkBudget_) {
    walkBudget_ -= length;
    found = Walk(first, last);
  } else {
    found = LookUp(first, last);
  }
  if (!HoldsPoint(found)) return false;
  box = found;
  return true;
}

RangeBounds::Box RangeBounds::Walk(uint32_t first, uint32_t last) const {
  Box found = kEmpty;
  for (uint64_t i = first; i <= last; ++i) Widen(found, PointBox(points_ + i * kPointSize));
  return found;
}

RangeBounds::Box RangeBounds::LookUp(uint32_t first, uint32_t last) {
  if (tree_.empty()) {
    tree_.resize(2 * size_t{count_});
    for (size_t i = 0; i < count_; ++i) tree_[count_ + i] = PointBox(points_ + i * kPointSize);
    for (size_t k = count_; k-- > 1;) {
      tree_[k] = tree_[2 * k];
      Widen(tree_[k], tree_[2 * k + 1]);
    }
  }
  Box found = kEmpty;
  // Bottom-up: each level takes the odd node at either end and moves one level up.
  for (size_t l = size_t{first} + count_, r = size_t{last} + count_ + 1; l < r; l >>= 1, r >>= 1) {
    if ((l & 1) != 0) Widen(found, tree_[l++]);
    if ((r & 1) != 0) Widen(found, tree_[--r]);
  }
  return found;
}

}  // namespace qvt::modern::assets::wmo
