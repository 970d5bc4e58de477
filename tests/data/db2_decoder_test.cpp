/*
 * Builds small tables with the fixture writer, encodes them in each layout and checks what Decode
 * gives back: the decoded record size, the ids in row order, each field's value and the string
 * block. A decoded record starts with a four-byte id and gives each field its own slot, so values
 * are read by byte offset with Slot and string offsets are followed with Text. The optional list
 * passed to Decode names fields whose values are string offsets. Copy entries, sparse maps,
 * sections, relationship blocks and refused input each have a test.
 */
#include <gtest/gtest.h>

#include "data/db2_sample_tables.h"
#include "data/db2_test_util.h"

namespace qvt::test::db2 {
namespace {

using namespace fixtures::db2;
using Ids = std::vector<int32_t>;

TEST(Db2Decoder, OneTableDecodesIdenticallyInEveryLayout) {
  DB2Decoded reference;
  // WDC1 is the reference; field 1 is named as a string column, so its slot holds an offset into
  // the decoded string block.
  ASSERT_TRUE(Decode(WriteDb2(LogicalTable(), Layout::WDC1), reference, {1}));
  ASSERT_EQ(reference.recordSize, 16u);
  // Ids come back in row order, not sorted.
  EXPECT_EQ(reference.ids, (Ids{10, 12, 11, 15, 20, 21}));
  const char* paths[] = {"world\\a.blp", "", "world\\b.blp", "world\\a.blp", "", "world\\a.blp"};
  const uint32_t numbers[] = {1000, 1001, 1002, 1003, 1001, 1003};
  const uint32_t bits[] = {0x123, 0xFFF, 0, 7, 0xFFF, 7};
  for (size_t r = 0; r < 6; ++r) {
    EXPECT_EQ(Slot(reference, r, 4), numbers[r]) << r;
    // Rows 1 and 4 have an empty path, and it reads back as an empty string.
    EXPECT_EQ(Text(reference, static_cast<uint32_t>(Slot(reference, r, 8))), paths[r]) << r;
    EXPECT_EQ(Slot(reference, r, 12), bits[r]) << r;
  }
  // Every other layout must give the same records, ids and strings as WDC1, so string offsets in
  // each layout end up counted from the start of one shared decoded block.
  for (Layout layout : kAllLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    DB2Decoded d;
    ASSERT_TRUE(Decode(WriteDb2(LogicalTable(), layout), d, {1}));
    EXPECT_EQ(d.recordSize, reference.recordSize);
    EXPECT_EQ(d.records, reference.records);
    EXPECT_EQ(d.ids, reference.ids);
    EXPECT_EQ(d.strings, reference.strings);
    EXPECT_FALSE(d.hasRelationship);
  }
}

TEST(Db2Decoder, StorageKindsExpandToTheirSlots) {
  const Table t = StorageKindTable();
  struct Expect {
    size_t offset, width;
    uint64_t row0, row1;
  };
  // Each entry is a slot's byte offset and width in the 64-byte record and the values for rows 0
  // and 1. Slots follow the stored width: the 1-byte field sits at 4, the 2-byte one at 6 and the
  // 8-byte one at 8. Packed, common and pallet values and the 3-byte field take four bytes each.
  // The signed 5-bit value of row 0 reads 0xFFFFFFFF, so its sign fills the whole slot.
  const Expect expect[] = {
      {4, 1, 0xAB, 0x01},                 // None, 1 byte
      {6, 2, 0xBEEF, 2},                  // None, 2 bytes
      {8, 8, 0x1122334455667788ull, 3},   // None, 8 bytes
      {16, 4, 1, 4}, {20, 4, 2, 5}, {24, 4, 3, 6},  // None, three u32
      {28, 4, 0xFFFFFFFF, 5},             // Bitpacked signed, 5 bits
      {32, 4, 31, 0},                     // Bitpacked unsigned
      {36, 4, 77, 12},                    // CommonData: default, hit
      {40, 4, 1000, 2000},                // pallet
      {44, 4, 7, 10}, {48, 4, 8, 11}, {52, 4, 9, 12},  // pallet array of 3
      {56, 4, 5, 6},                      // pallet array written with count 0
      {60, 4, 0xABCDEF, 0x123456},        // None, 3 stored bytes
  };
  for (Layout layout : kAllLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    DB2Decoded d;
    ASSERT_TRUE(Decode(WriteDb2(t, layout), d));
    ASSERT_EQ(d.recordSize, 64u);
    EXPECT_EQ(d.ids, (Ids{1, 2}));
    for (const Expect& e : expect) {
      EXPECT_EQ(Slot(d, 0, e.offset, e.width), e.row0) << "offset " << e.offset;
      EXPECT_EQ(Slot(d, 1, e.offset, e.width), e.row1) << "offset " << e.offset;
    }
  }
}

TEST(Db2Decoder, UnknownKindKeepsAZeroSlot) {
  Table t;
  Field odd = Bits(8);
  // Storage 9 is no known kind: decoding still succeeds, the field keeps a zeroed four-byte slot
  // and the next field still lands at offset 8.
  odd.storage = static_cast<Storage>(9);
  t.fields = {odd, Plain(4)};
  t.sections = {MakeSection({{1, {0x55, 0x01020304}}})};
  DB2Decoded d;
  ASSERT_TRUE(Decode(WriteDb2(t, Layout::WDC3), d));
  ASSERT_EQ(d.recordSize, 12u);
  EXPECT_EQ(Slot(d, 0, 4), 0u);
  EXPECT_EQ(Slot(d, 0, 8), 0x01020304u);
}

// Without an id list the id field has no slot and its value is the row id, whatever its kind.
TEST(Db2Decoder, IdFieldWithoutIdListLosesItsSlot) {
  const Field idFields[] = {Plain(4), Plain(3), Bits(20), Pallet(3)};
  for (Layout layout : kAllLayouts) {
    for (const Field& idField : idFields) {
      SCOPED_TRACE(std::string(LayoutName(layout)) + " kind " +
                   std::to_string(static_cast<int>(idField.storage)));
      Table t;
      t.fields = {Plain(2), idField, Plain(4)};
      t.idList = false;
      t.idIndex = 1;
      // Field 1 holds the ids 300, 5 and 70000, and id 6 is a copy of id 5.
      t.sections = {MakeSection({{300, {7, 0, 70}}, {5, {8, 0, 80}}, {70000, {9, 0, 90}}}, {{6, 5}})};
      DB2Decoded d;
      ASSERT_TRUE(Decode(WriteDb2(t, layout), d));
      ASSERT_EQ(d.recordSize, 12u);  // id, u16 (padded), u32
      EXPECT_EQ(d.ids, (Ids{300, 5, 70000, 6}));
      // Row 1 is id 5: its u16 at offset 4 holds 8 and its u32, at 8 rather than 12, holds 80.
      EXPECT_EQ(Slot(d, 1, 4, 2), 8u);
      EXPECT_EQ(Slot(d, 1, 8), 80u);
      EXPECT_EQ(Slot(d, 3, 8), 80u);  // the copy
    }
  }
}

TEST(Db2Decoder, IdRangeOffsetMapSkipsAbsentRowsButKeepsCounting) {
  for (Layout layout : {Layout::WDC1, Layout::WDC2, Layout::SLC1}) {
    SCOPED_TRACE(LayoutName(layout));
    Table t;
    t.fields = {Plain(4), Bits(3)};
    t.sparse = true;
    // Id 12 is absent from the map, yet every row keeps its own values: id 13 reads 100 + 3 = 103
    // at offset 4.
    t.sections = {MakeSection({{10, {100, 1}}, {11, {101, 2}}, {13, {103, 3}}, {14, {104, 4}}})};
    DB2Decoded d;
    ASSERT_TRUE(Decode(WriteDb2(t, layout), d));
    ASSERT_EQ(d.recordSize, 12u);
    EXPECT_EQ(d.ids, (Ids{10, 11, 13, 14}));
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Slot(d, r, 4), 100u + static_cast<uint32_t>(d.ids[r] - 10));
    EXPECT_EQ(Slot(d, 3, 8), 4u);
    // The decoded string block holds only its leading zero byte.
    EXPECT_EQ(d.strings, Bytes{0});
  }
}

TEST(Db2Decoder, Wdc3SparseIdsComeFromTheMapAndStringsAreNotRebased) {
  Table t;
  t.fields = {Plain(4), Plain(4)};
  t.sparse = true;
  // Ids come from the sparse map in row order, 50 before 20, and 31 is a copy of 20.
  t.sections = {MakeSection({{50, {1, 0x200}}, {20, {2, 0x300}}, {30, {3, 0}}}, {{31, 20}})};
  DB2Decoded d;
  ASSERT_TRUE(Decode(WriteDb2(t, Layout::WDC3), d, {1}));  // field 1 listed as a string column
  EXPECT_EQ(d.ids, (Ids{50, 20, 30, 31}));
  const uint32_t values[] = {0x200, 0x300, 0, 0x300};
  // Field 1 is listed as a string column, yet its raw values 0x200 and 0x300 come back unchanged,
  // and the copy of id 20 repeats 0x300.
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Slot(d, r, 8), values[r]) << r;
  EXPECT_EQ(d.strings, Bytes{0});
}

TEST(Db2Decoder, DuplicateIdsKeepBothRowsAndCopiesTakeTheLater) {
  Table t;
  t.fields = {Plain(4)};
  // Id 5 appears twice; 7 copies id 5, 8 copies the absent id 99 and 9 copies the copy 7.
  t.sections = {MakeSection({{5, {1}}, {6, {2}}, {5, {3}}}, {{7, 5}, {8, 99}, {9, 7}})};
  for (Layout layout : kAllLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    DB2Decoded d;
    ASSERT_TRUE(Decode(WriteDb2(t, layout), d));
    // 8 copies a missing id, 9 copies a copy: neither is produced.
    EXPECT_EQ(d.ids, (Ids{5, 6, 5, 7}));
    const uint32_t values[] = {1, 2, 3, 3};
    // Both rows with id 5 stay, and the copy 7 takes value 3 from the later of them.
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Slot(d, r, 4), values[r]) << r;
  }
}

// Two sections, each with strings; only the second has a relationship block.
TEST(Db2Decoder, SectionsRebaseStringsAndShareTheRelationshipColumn) {
  const Table t = TwoSectionTable();
  for (Layout layout : {Layout::WDC2, Layout::SLC1, Layout::WDC3}) {
    SCOPED_TRACE(LayoutName(layout));
    DB2Decoded d;
    // Field 1 is the string column; each section's offsets are moved to point into one combined
    // string block.
    ASSERT_TRUE(Decode(WriteDb2(t, layout), d, {1}));
    EXPECT_TRUE(d.hasRelationship);
    ASSERT_EQ(d.recordSize, 16u);  // id, u32, string, foreign id
    EXPECT_EQ(d.ids, (Ids{1, 2, 3, 4, 5}));
    const char* texts[] = {"first", "second", "third", "first", "first"};
    // Rows without a relationship entry read 0 in the foreign-id column.
    const uint32_t foreign[] = {0, 0, 0, 1000, 1000};
    for (size_t r = 0; r < 5; ++r) {
      EXPECT_EQ(Slot(d, r, 4), r < 4 ? 11 + r : 14) << r;
      EXPECT_EQ(Text(d, static_cast<uint32_t>(Slot(d, r, 8))), texts[r]) << r;
      EXPECT_EQ(Slot(d, r, 12), foreign[r]) << r;
    }
  }
}

TEST(Db2Decoder, Wdc1RelationshipAppendsAColumn) {
  Table t;
  t.fields = {Plain(2)};
  // Both relationship entries name record 0; record 1 has none.
  t.sections = {MakeSection({{1, {5}}, {2, {6}}}, {}, {{77, 0}, {88, 0}})};
  DB2Decoded d;
  ASSERT_TRUE(Decode(WriteDb2(t, Layout::WDC1), d));
  EXPECT_TRUE(d.hasRelationship);
  ASSERT_EQ(d.recordSize, 12u);  // id, u16 at 4, foreign id at 8
  EXPECT_EQ(Slot(d, 0, 8), 88u);  // the later entry for record 0 wins
  // Record 1, with no entry, reads 0 in the appended column.
  EXPECT_EQ(Slot(d, 1, 8), 0u);
}

// A slot narrower than four bytes cannot hold a string offset: listing it changes nothing
// (and must not write past the record).
TEST(Db2Decoder, NarrowStringColumnsAreLeftAlone) {
  Table t;
  t.fields = {Plain(4), Plain(1), Plain(1), Plain(1), Plain(1)};
  t.sections = {MakeSection({{1, {9, 1, 2, 3, 0x44}}})};
  DB2Decoded d;
  // Fields 4 and 3 are one byte wide. Naming them as string columns must leave them and their
  // neighbours untouched, so bytes 1, 2, 3 and 0x44 stay at offsets 8 to 11.
  ASSERT_TRUE(Decode(WriteDb2(t, Layout::WDC3), d, {4, 3}));
  ASSERT_EQ(d.recordSize, 12u);
  EXPECT_EQ(Slot(d, 0, 8, 4), 0x44030201u);
}

TEST(Db2Decoder, RefusesWhatIsNotATable) {
  DB2Decoded d;
  // Null input with zero length is refused.
  EXPECT_FALSE(features::db2::DecodeDB2(nullptr, 0, d, nullptr, 0));
  Bytes file = WriteDb2(LogicalTable(), Layout::WDC3);
  // A changed first magic byte makes the file no table at all.
  file[0] = 'X';
  EXPECT_FALSE(Decode(file, d));
  Table empty;
  empty.fields = {Plain(4)};
  // A table with no rows and only a copy entry, whose source id 1 does not exist, is refused in
  // every layout.
  empty.sections = {MakeSection({}, {{2, 1}})};
  for (Layout layout : kAllLayouts) EXPECT_FALSE(Decode(WriteDb2(empty, layout), d)) << LayoutName(layout);
}

// Records that take no bytes in the file are legal: every value comes from common data, or
// the table is an id list alone.
TEST(Db2Decoder, TablesWhoseRecordsTakeNoBytesLoad) {
  struct Case {
    const char* what;
    std::vector<Field> fields;
    std::vector<Value> row10, row12;
    std::vector<uint32_t> slots10, slots12;
  };
  const Case cases[] = {
      {"ids only", {}, {}, {}, {}, {}},
      {"common data", {Common(5), Common(7)}, {5, 9}, {3, 7}, {5, 9}, {3, 7}},
  };
  for (const Case& c : cases) {
    for (Layout layout : kAllLayouts) {
      SCOPED_TRACE(std::string(c.what) + " " + LayoutName(layout));
      Table t;
      t.fields = c.fields;
      t.sections = {MakeSection({{10, c.row10}, {12, c.row12}})};
      const Bytes file = WriteDb2(t, layout);
      // The writer still produces a file even though no record takes any bytes.
      ASSERT_FALSE(file.empty());
      DB2Decoded d;
      ASSERT_TRUE(Decode(file, d));
      EXPECT_EQ(d.ids, (Ids{10, 12}));
      // Each field gets a four-byte slot after the id: 12 bytes for the two common fields, 4 for
      // ids only.
      ASSERT_EQ(d.recordSize, 4 + 4 * c.fields.size());
      for (size_t f = 0; f < c.fields.size(); ++f) {
        EXPECT_EQ(Slot(d, 0, 4 + 4 * f), c.slots10[f]);
        EXPECT_EQ(Slot(d, 1, 4 + 4 * f), c.slots12[f]);
      }
    }
  }
}

}  // namespace
}  // namespace qvt::test::db2
