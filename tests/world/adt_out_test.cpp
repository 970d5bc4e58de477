/*
 * Checks that Out appends little-endian words and tagged chunks, and that chunk returns the offset
 * where its tag begins.
 */
#include "world/adt_out.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvt::modern::adt {
namespace {

TEST(Out, ChunksReturnTheirTagOffsetAndZeroFillNullData) {
  Out out;
  out.u32(0x01020304);
  const uint8_t data[] = {9, 8};
  EXPECT_EQ(out.chunk(0x4D564552, data, 2), 4u);
  // 14 is 4 bytes of word, 8 of chunk header and 2 of data; null data with size 3 writes three
  // zero bytes.
  EXPECT_EQ(out.chunk(0x4D434E4B, nullptr, 3), 14u);
  const std::vector<uint8_t> expected = {4, 3, 2, 1, 0x52, 0x45, 0x56, 0x4D, 2, 0, 0, 0, 9, 8,
                                         0x4B, 0x4E, 0x43, 0x4D, 3, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.bytes, expected);
}

}  // namespace
}  // namespace qvt::modern::adt
