#pragma once
// The 4-byte values of an image that the downport has already converted, so that a value
// several records name (a shared key array, ranges that overlap) is converted once: the
// conversion turns a value into another kind, and converting it again would be wrong.
// Values are told apart by their offset. Per byte alignment (0 to 3) each value has a link
// to the first value at or after it that was not handed out yet; a run follows the links
// (halving the paths as it goes), so a run that was handed out before costs next to
// nothing, however long. Links are kept in pages of 1,024 values made when first written:
// an image that converts a few arrays pays for a few pages.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvt::modern::assets::m2 {

class ValueVisits {
 public:
  // For an image of `size` bytes.
  explicit ValueVisits(uint32_t size) : size_(size) {}

  // Calls visit(offset) for each value of the run offset, offset + 4, ...,
  // offset + 4 (count - 1) not handed out before, in ascending order, and hands it out.
  // The run must lie within the image.
  template <typename Visit>
  void ForEachNew(uint32_t offset, uint32_t count, Visit visit) {
    const uint32_t alignment = offset % 4;
    const uint64_t end = uint64_t{offset / 4} + count;
    for (uint64_t i = Find(alignment, offset / 4); i < end; i = Find(alignment, static_cast<uint32_t>(i) + 1)) {
      visit(static_cast<uint32_t>(4 * i + alignment));
      Link(alignment, static_cast<uint32_t>(i), static_cast<uint32_t>(i) + 1);
    }
  }

 private:
  static constexpr uint32_t kPageBits = 10;
  static constexpr uint32_t kPageSize = 1u << kPageBits;
  using Page = std::unique_ptr<uint32_t[]>;

  // The first value at or after `index` not handed out yet.
  uint32_t Find(uint32_t alignment, uint32_t index);
  void Link(uint32_t alignment, uint32_t index, uint32_t next);
  uint32_t LinkOf(uint32_t alignment, uint32_t index) const;

  uint32_t size_;
  std::array<std::vector<Page>, 4> pages_;  // per alignment; an absent page links to itself
};

}  // namespace qvt::modern::assets::m2
