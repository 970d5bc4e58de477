#pragma once
// Minimum and maximum of x, y and z over ranges of a fixed list of points. Ranges are walked
// while the points walked stay within twice the number of points, which is all that ranges
// partitioning the list (the render batches of a well-formed world-object group) ever walk.
// Past that, ranges are answered without walking them, from a segment tree of 2n boxes built
// at that moment in linear time, each range from at most 2 log2(n) of its boxes: batches that
// all span the same tens of thousands of vertices then cost a logarithm each.

#include <cstdint>
#include <vector>

namespace qvt::modern::assets::wmo {

class RangeBounds {
 public:
  struct Box {
    float lo[3];
    float hi[3];
  };

  // Reads `count` points of three little-endian floats, 12 bytes apart, for the life of the
  // object. A point with a NaN coordinate is left out of every box.
  RangeBounds(const uint8_t* points, uint32_t count) : points_(points), count_(count), walkBudget_(2 * uint64_t{count}) {}

  // The box of points first..last (both inclusive, last below the count): the smallest and
  // largest value of each coordinate. False, with box untouched, when no point of the range
  // counts. Min and max are exact, so walked and looked-up ranges agree (but for the sign of
  // a zero). Not for several threads at once.
  bool Bounds(uint32_t first, uint32_t last, Box& box);

 private:
  Box Walk(uint32_t first, uint32_t last) const;
  Box LookUp(uint32_t first, uint32_t last);

  const uint8_t* points_;
  uint32_t count_;
  uint64_t walkBudget_;
  std::vector<Box> tree_;  // once built: tree_[count_ + i] is point i, tree_[k] joins 2k and 2k + 1
};

}  // namespace qvt::modern::assets::wmo
