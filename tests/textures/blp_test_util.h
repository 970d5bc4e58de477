#pragma once
// Reads the levels of a BLP2 file back through its header, for comparisons in tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "textures/blp2_header.h"

namespace qvt::test {

using ByteVec = std::vector<uint8_t>;

inline modern::assets::textures::blp::Blp2Header HeaderOf(const ByteVec& file) {
  modern::assets::textures::blp::Blp2Header header;
  EXPECT_TRUE(modern::assets::textures::blp::ReadBlp2Header(file, header));
  return header;
}

// The bytes of slot i (empty for an empty slot or one outside the file).
inline ByteVec SlotBytes(const ByteVec& file, unsigned slot) {
  const auto header = HeaderOf(file);
  const uint64_t offset = header.mipOffsets[slot], size = header.mipSizes[slot];
  if (offset == 0 || size == 0 || offset + size > file.size()) return {};
  return ByteVec(file.begin() + static_cast<ptrdiff_t>(offset), file.begin() + static_cast<ptrdiff_t>(offset + size));
}

inline unsigned FilledSlots(const ByteVec& file) {
  const auto header = HeaderOf(file);
  unsigned count = 0;
  for (unsigned i = 0; i < 16; ++i) count += header.mipOffsets[i] != 0 || header.mipSizes[i] != 0;
  return count;
}

}  // namespace qvt::test
