/*
 * Pins down how ParseSeqMap turns comma-separated "name:id@speed@moveSpeed" text into entries that
 * each carry a name, a 16-bit animation id, a speed and a move speed. The tests check single
 * pieces first, then skipped pieces and order, then the exceptions that stop the whole parse, and
 * last the fallback on empty text.
 */
#include "models/m3_seq_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace qvt::modern::assets::m3 {
namespace {

// The name is everything before the last colon, with its spaces kept. A missing speed stays 1 and
// a missing move speed stays -1. Text after the id is ignored, and the id keeps its low 16 bits,
// so 70000 - 65536 = 4464.
TEST(ParseSeqMap, Pieces) {
  struct Case {
    const char* text;
    const char* name;
    uint16_t id;
    float speed, moveSpeed;
  } const cases[] = {
      {"Attack:16@0.65", "Attack", 16, 0.65f, -1.0f},
      {"A:B:5@2@3", "A:B", 5, 2.0f, 3.0f},
      {"Walk:4@@7", "Walk", 4, 1.0f, 7.0f},
      {"X:4@", "X", 4, 1.0f, -1.0f},
      {"X:4x", "X", 4, 1.0f, -1.0f},
      {"X:70000", "X", 4464, 1.0f, -1.0f},
      {" Stand 01 :  0", " Stand 01 ", 0, 1.0f, -1.0f},
      {":9", "", 9, 1.0f, -1.0f},
      {"X:-1", "X", 0xFFFF, 1.0f, -1.0f},
      {"X:4294967295", "X", 0xFFFF, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    const auto map = ParseSeqMap(c.text);
    ASSERT_EQ(map.size(), 1u) << c.text;
    EXPECT_EQ(map[0].name, c.name) << c.text;
    EXPECT_EQ(map[0].animId, c.id) << c.text;
    EXPECT_EQ(map[0].speed, c.speed) << c.text;
    EXPECT_EQ(map[0].moveSpeed, c.moveSpeed) << c.text;
  }
}

TEST(ParseSeqMap, PiecesWithoutColonOrEmptyAddNothingAndOrderIsKept) {
  const auto map = ParseSeqMap("b:2,,nothing,a:1,");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].name, "b");
  EXPECT_EQ(map[1].name, "a");
}

// One bad piece throws even after a good one. An empty move-speed field throws, though an empty
// speed field does not, and NaN passes.
TEST(ParseSeqMap, UnreadableNumbersFailTheWholeParse) {
  EXPECT_THROW(ParseSeqMap("Walk:4@1.5@"), std::invalid_argument);
  EXPECT_THROW(ParseSeqMap("ok:1,Walk:x"), std::invalid_argument);
  EXPECT_THROW(ParseSeqMap("Walk:"), std::invalid_argument);
  EXPECT_THROW(ParseSeqMap("Walk:4294967296"), std::out_of_range);
  EXPECT_THROW(ParseSeqMap("Walk:1@1e39"), std::out_of_range);
  EXPECT_TRUE(std::isnan(ParseSeqMap("Walk:1@nan")[0].speed));
}

TEST(ParseSeqMap, DefaultMap) {
  EXPECT_EQ(kDefaultMap.size(), 584u);
  const auto map = ParseSeqMap("");
  ASSERT_EQ(map.size(), 42u);
  EXPECT_EQ(map[4].name, "Walk A");
  EXPECT_EQ(map[5].animId, 5);
  EXPECT_EQ(map[7].name, "Attack");
  EXPECT_EQ(map[7].speed, 0.65f);
  EXPECT_EQ(map[41].name, "Taunt");
  EXPECT_EQ(map[41].animId, 74);
}

}  // namespace
}  // namespace qvt::modern::assets::m3
