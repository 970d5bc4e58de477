#pragma once
// Whether a run of liquid heights in MH2O data is one a legacy client can hold (every float
// finite and below 4096 in size), for runs that may overlap each other and data that is
// patched between the questions. Instances of a hostile tile can all name the same tens of
// thousands of heights; a walk per instance would visit them again and again. Here each
// question costs two prefix sums: per byte alignment of the run (0 to 3), a Fenwick tree
// counts the unusable floats, built at the first run of that alignment and kept current by
// Patched.

#include <array>
#include <cstdint>
#include <vector>

namespace qvt::modern::adt {

class LiquidHeights {
 public:
  // Reads `data` for the life of the object; the caller reports each change with Patched.
  explicit LiquidHeights(const std::vector<uint8_t>& data) : data_(data) {}

  // True when `count` floats from `offset` lie within the data and all are usable.
  bool Usable(uint64_t offset, uint32_t count);

  // The `length` bytes from `at` were rewritten.
  void Patched(uint64_t at, uint64_t length);

 private:
  struct Alignment {
    bool built = false;
    std::vector<uint8_t> unusable;  // per float of this alignment
    std::vector<uint32_t> tree;     // Fenwick tree over `unusable`, 1-based
  };

  bool Unusable(uint64_t floatAt) const;
  void Build(Alignment& a, uint32_t alignment);
  uint32_t CountBefore(const Alignment& a, uint64_t index) const;
  void Add(Alignment& a, uint64_t index, uint32_t delta);

  const std::vector<uint8_t>& data_;
  std::array<Alignment, 4> alignments_;
};

}  // namespace qvt::modern::adt
