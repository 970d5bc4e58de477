#include "world/range_bounds.h"

#include <cmath>
#include <limits>

#include "formats/byte_reader.h"

namespace qvt::modern::assets::wmo {
namespace {

using common::LoadF32LE;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr RangeBounds::Box kEmpty = {{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};

// A box that holds a point has lo <= hi; the empty one has +inf > -inf.
bool HoldsPoint(const RangeBounds::Box& box) { return box.lo[0] <= box.hi[0]; }

void Widen(RangeBounds::Box& into, const RangeBounds::Box& other) {
  for (int a = 0; a < 3; ++a) {
    into.lo[a] = other.lo[a] < into.lo[a] ? other.lo[a] : into.lo[a];
    into.hi[a] = other.hi[a] > into.hi[a] ? other.hi[a] : into.hi[a];
  }
}

}  // namespace

RangeBounds::RangeBounds(const uint8_t* points, uint32_t count) : count_(count), tree_(2 * size_t{count}, kEmpty) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = points + size_t{i} * 12;
    const float xyz[3] = {LoadF32LE(p), LoadF32LE(p + 4), LoadF32LE(p + 8)};
    if (std::isnan(xyz[0]) || std::isnan(xyz[1]) || std::isnan(xyz[2])) continue;
    tree_[count_ + i] = {{xyz[0], xyz[1], xyz[2]}, {xyz[0], xyz[1], xyz[2]}};
  }
  for (size_t k = count_; k-- > 1;) {
    tree_[k] = tree_[2 * k];
    Widen(tree_[k], tree_[2 * k + 1]);
  }
}

bool RangeBounds::Bounds(uint32_t first, uint32_t last, Box& box) const {
  if (first > last || last >= count_) return false;
  Box found = kEmpty;
  // Bottom-up: each level takes the odd node at either end and moves one level up.
  for (size_t l = size_t{first} + count_, r = size_t{last} + count_ + 1; l < r; l >>= 1, r >>= 1) {
    if ((l & 1) != 0) Widen(found, tree_[l++]);
    if ((r & 1) != 0) Widen(found, tree_[--r]);
  }
  if (!HoldsPoint(found)) return false;
  box = found;
  return true;
}

}  // namespace qvt::modern::assets::wmo
