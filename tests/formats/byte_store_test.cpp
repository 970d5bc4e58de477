// The in-place little-endian stores of the format kit.

#include <gtest/gtest.h>

#include <cstdint>

#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"

namespace qvt::modern::assets::common {
namespace {

TEST(ByteStore, LittleEndianAtAnyAddress) {
  // The stores begin at odd offsets 1, 3 and 7, so none is aligned, and the zero bytes left
  // between them show that each store writes exactly its width.
  uint8_t bytes[11] = {};
  StoreU16LE(bytes + 1, 0xBEEF);
  StoreU32LE(bytes + 3, 0x12345678);
  StoreF32LE(bytes + 7, -2.5f);
  // -2.5f has the bit pattern 0xC0200000, which is stored low byte first.
  const uint8_t expected[11] = {0, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x20, 0xC0};
  for (size_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
  EXPECT_EQ(LoadU16LE(bytes + 1), 0xBEEF);
  EXPECT_EQ(LoadU32LE(bytes + 3), 0x12345678u);
  EXPECT_EQ(LoadF32LE(bytes + 7), -2.5f);

  uint8_t wide[9] = {};
  StoreU64LE(wide + 1, 0x0102030405060708ull);
  // The u64 is also stored low byte first, from offset 1.
  const uint8_t wideExpected[9] = {0, 8, 7, 6, 5, 4, 3, 2, 1};
  for (size_t i = 0; i < sizeof wide; ++i) EXPECT_EQ(wide[i], wideExpected[i]) << i;
}

}  // namespace
}  // namespace qvt::modern::assets::common
