// The table writer against files laid out by hand from the format tables, and the decoder
// against the same bytes, so that writer and decoder cannot share a misreading.

#include <gtest/gtest.h>

#include "data/db2_test_util.h"

namespace qvt::test::db2 {
namespace {

using namespace fixtures::db2;

// Appends the little-endian bytes of each value, `width` bytes each.
void Put(Bytes& b, std::initializer_list<uint64_t> values, int width = 4) {
  for (uint64_t v : values) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}
void Text(Bytes& b, const char* t) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
}

// WDC1, dense: a u32 field and a string field, ids in an id list, one copy.
Table SmallWdc1Table() {
  Table t;
  t.fields = {Plain(4), String()};
  t.sections = {MakeSection({{7, {42, "ab"}}, {9, {0x01020304, ""}}}, {{11, 7}})};
  return t;
}

Bytes SmallWdc1Bytes() {
  Bytes b;
  Text(b, "WDC1");
  Put(b, {2, 2, 8, 4});   // 4: record count, field count, record size, string table size
  Put(b, {0, 0});         // 20: not used
  Put(b, {7, 11, 0, 8});  // 28: minimum id, maximum id (the copy's), not used, copy table size
  Put(b, {4, 0}, 2);      // 44: flags (ids in a list, dense), id index
  Put(b, {2, 0, 0});      // 48: total field count, not used
  Put(b, {0, 8, 48, 0, 0, 0});  // 60: offset map, id list size, field info size, common, pallet, relationship
  Put(b, {0, 0, 0, 32}, 2);               // 84: structure table: (size value, position) x 2
  Put(b, {42, 1, 0x01020304, 0});          // 92: records (the path at offset 1; "" stored as 0)
  b.insert(b.end(), {0, 'a', 'b', 0});     // 108: string table
  Put(b, {7, 9});                          // 112: id list
  Put(b, {11, 7});                         // 120: copy table: new id, source id
  Put(b, {0, 32}, 2);                      // 128: field 0: bit offset, bit size
  Put(b, {0, 0, 0, 0, 0});                 //      additional size, kind None, values 1 to 3
  Put(b, {32, 32}, 2);                     // 152: field 1
  Put(b, {0, 0, 0, 0, 0});
  return b;  // 176 bytes
}

// WDC3, dense, no id list: the id inline in field 0, a signed 5-bit field, a 2-bit pallet
// index and a common-data field.
Table SmallWdc3Table() {
  Table t;
  t.fields = {Plain(4), Bits(5, true), Pallet(2), Common(99)};
  t.idList = false;
  t.idIndex = 0;
  t.sections = {MakeSection({{3, {0, -1, 500, 99}}, {4, {0, 7, 600, 5}}})};
  return t;
}

Bytes SmallWdc3Bytes() {
  Bytes b;
  Text(b, "WDC3");
  Put(b, {2, 4, 5, 1});    // 4: record count, field count, record size, string table size
  Put(b, {0, 0});          // 20
  Put(b, {3, 4, 0});       // 28: minimum id, maximum id, not used
  Put(b, {0, 0}, 2);       // 40: flags (dense, no id list), id index 0
  Put(b, {4, 0, 0});       // 44: total field count, not used
  Put(b, {96, 8, 8, 1});   // 56: field info size, common data size, pallet size, sections
  Put(b, {0, 0});          // 72: section header: not used
  // 80: file offset, records, strings, sparse end, id list, relationship, map, copies
  Put(b, {240, 2, 1, 0, 0, 0, 0, 0});
  Put(b, {0, 0, 0, 32, 0, 37, 0, 39}, 2);  // 112: structure table
  Put(b, {0, 32}, 2);                      // 128: field 0: None, 32 bits at 0
  Put(b, {0, 0, 0, 0, 0});
  Put(b, {32, 5}, 2);                      // 152: field 1: Bitpacked, 5 bits at 32, signed
  Put(b, {0, 1, 0, 0, 1});
  Put(b, {37, 2}, 2);                      // 176: field 2: BitpackedIndexed, 2 bits at 37, 8 pallet bytes
  Put(b, {8, 3, 0, 0, 0});
  Put(b, {39, 0}, 2);                      // 200: field 3: CommonData, 8 bytes, default 99
  Put(b, {8, 2, 99, 0, 0});
  Put(b, {500, 600});                      // 224: pallet
  Put(b, {4, 5});                          // 232: common data: row 4 has 5
  Put(b, {3}); b.push_back(0x1F);          // 240: row 3: id, then -1 in 5 bits, index 0
  Put(b, {4}); b.push_back(0x27);          // 245: row 4: id, 7, index 1 (bits 5-6)
  b.push_back(0);                          // 250: string table
  return b;  // 251 bytes
}

TEST(Db2Writer, Wdc1MatchesHandLayout) {
  const Bytes expected = SmallWdc1Bytes();
  ASSERT_EQ(expected.size(), 176u);
  EXPECT_EQ(WriteDb2(SmallWdc1Table(), Layout::WDC1), expected);

  DB2Decoded d;
  ASSERT_TRUE(Decode(expected, d, {1}));
  ASSERT_EQ(d.recordSize, 12u);
  EXPECT_EQ(d.ids, (std::vector<int32_t>{7, 9, 11}));
  const uint32_t want[3][3] = {{7, 42, 1}, {9, 0x01020304, 0}, {11, 42, 1}};
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(Slot(d, r, 4 * c), want[r][c]) << r << "," << c;
  }
  EXPECT_EQ(d.strings, (Bytes{0, 'a', 'b', 0}));
  EXPECT_FALSE(d.hasRelationship);
}

TEST(Db2Writer, Wdc3MatchesHandLayout) {
  const Bytes expected = SmallWdc3Bytes();
  ASSERT_EQ(expected.size(), 251u);
  EXPECT_EQ(WriteDb2(SmallWdc3Table(), Layout::WDC3), expected);

  DB2Decoded d;
  ASSERT_TRUE(Decode(expected, d));
  // Field 0 is the id and gets no slot: id, signed bits, pallet value, common value.
  ASSERT_EQ(d.recordSize, 16u);
  EXPECT_EQ(d.ids, (std::vector<int32_t>{3, 4}));
  const uint32_t want[2][4] = {{3, 0xFFFFFFFF, 500, 99}, {4, 7, 600, 5}};
  for (size_t r = 0; r < 2; ++r) {
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(Slot(d, r, 4 * c), want[r][c]) << r << "," << c;
  }
  EXPECT_EQ(d.strings, Bytes{0});
}

}  // namespace
}  // namespace qvt::test::db2
