#pragma once
// The terrain code's output: a growing byte vector with little-endian appends, a thin name
// over the format kit's writer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvt::modern::adt {

struct Out {
  std::vector<uint8_t> bytes;

  void u32(uint32_t value);
  // Writes tag, size and `size` bytes from `data` (zeros when `data` is null); returns the
  // offset of the tag.
  size_t chunk(uint32_t tag, const void* data, uint32_t size);
};

}  // namespace qvt::modern::adt
