// Hostile input: truncated and damaged tables decode to false or to a self-consistent
// result, never to a crash or an out-of-bounds read (run under the sanitizers).

#include <gtest/gtest.h>

#include "data/db2_sample_tables.h"
#include "data/db2_test_util.h"

namespace qvt::test::db2 {
namespace {

const std::vector<uint32_t> kColumns = {0, 1, 2};

TEST(Db2Robustness, EveryPrefixDecodesToFalseOrAConsistentTable) {
  for (const auto& [name, file] : SampleFiles()) {
    DB2Decoded whole;
    // The full file must decode, so any refusal in the loop below comes from the truncation, not
    // from the sample.
    ASSERT_TRUE(Decode(file, whole, kColumns)) << name;
    for (size_t n = 0; n < file.size(); ++n) {
      // n runs from 0 to size-1, covering every strict prefix, the empty one included.
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      DB2Decoded d;
      // A refusal passes; a success must still be Consistent.
      if (Decode(prefix, d, kColumns)) {
        EXPECT_TRUE(Consistent(d)) << name << " prefix " << n;
      }
    }
  }
}

TEST(Db2Robustness, EverySingleByteCorruptionDecodesToFalseOrAConsistentTable) {
  for (const auto& [name, file] : SampleFiles()) {
    for (size_t at = 0; at < file.size(); ++at) {
      const uint8_t original = file[at];
      // Four fixed bytes plus two derived from the original. Where the original already equals a
      // fixed value, that case leaves the file intact.
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x7F},
                            static_cast<uint8_t>(original ^ 0x01), static_cast<uint8_t>(original + 0x10)}) {
        Bytes damaged = file;
        damaged[at] = value;
        DB2Decoded d;
        if (Decode(damaged, d, kColumns)) {
          EXPECT_TRUE(Consistent(d)) << name << " byte " << at << " = " << int(value);
        }
      }
    }
  }
}

// Whole u32 header fields set to extreme values.
TEST(Db2Robustness, ExtremeHeaderWordsAreRefusedOrConsistent) {
  for (const auto& [name, file] : SampleFiles()) {
    // The 84-byte header plus the 80 bytes after it, clipped for files shorter than that.
    const size_t headerEnd = std::min<size_t>(file.size(), 84 + 2 * 40);
    // Starts at 4 to keep the magic and steps by 2, so words also straddle the 16-bit header
    // fields; at+4 <= headerEnd keeps PutU32 in bounds.
    for (size_t at = 4; at + 4 <= headerEnd; at += 2) {
      for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u}) {
        Bytes damaged = file;
        PutU32(damaged, at, value);
        DB2Decoded d;
        if (Decode(damaged, d, kColumns)) {
          EXPECT_TRUE(Consistent(d)) << name << " word " << at << " = " << value;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qvt::test::db2
