#pragma once
// Minimum and maximum of x, y and z over any range of a fixed list of points, without
// walking the range: a segment tree of 2n boxes, built in linear time, each range answered
// from at most 2 log2(n) of them. Render batches of a world-object group may all span the
// same tens of thousands of vertices; their boxes then cost a logarithm each, not a walk.

#include <cstdint>
#include <vector>

namespace qvt::modern::assets::wmo {

class RangeBounds {
 public:
  struct Box {
    float lo[3];
    float hi[3];
  };

  // Indexes `count` points of three little-endian floats, 12 bytes apart. A point with a NaN
  // coordinate is left out of every box.
  RangeBounds(const uint8_t* points, uint32_t count);

  // The box of points first..last (both inclusive, last below the count): the smallest and
  // largest value of each coordinate. False, with box untouched, when no point of the range
  // counts. Min and max are exact, so the result equals a walk of the range in any order
  // (but for the sign of a zero).
  bool Bounds(uint32_t first, uint32_t last, Box& box) const;

 private:
  uint32_t count_ = 0;
  std::vector<Box> tree_;  // tree_[count_ + i]: point i; tree_[k]: tree_[2k] with tree_[2k + 1]
};

}  // namespace qvt::modern::assets::wmo
