#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"

namespace qvt::modern::assets::common {
namespace {

TEST(ByteStore, PatchesInPlaceLittleEndianAtAnyAlignment) {
  std::vector<uint8_t> bytes(9, 0xAA);
  StoreU32LE(bytes.data() + 1, 0x04030201);
  StoreU16LE(bytes.data() + 6, 0xBEEF);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAA, 1, 2, 3, 4, 0xAA, 0xEF, 0xBE, 0xAA}));
  EXPECT_EQ(LoadU32LE(bytes.data() + 1), 0x04030201u);
  EXPECT_EQ(LoadU16LE(bytes.data() + 6), 0xBEEFu);
}

}  // namespace
}  // namespace qvt::modern::assets::common
