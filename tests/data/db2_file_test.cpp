/*
 * Loads tables built by the fixture writer into DB2File objects and checks their index: row count,
 * lowest and highest id, look-ups by id and by row index, and strings from the string block. A
 * DB2Table's row struct fixes the record size the file must decode to. A table loads once until
 * Unload, and a failed load leaves it as empty as a new one.
 */
#include "data/db2_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "data/db2_sample_tables.h"
#include "data/db2_store.h"
#include "data/db2_test_util.h"

namespace qvt::test::db2 {
namespace {

using namespace fixtures::db2;
using features::db2::DB2Table;
using host::db2::Db2Store;

// Matches the decoded record of OneFieldTable: the id slot, then the single u32 field, 8 bytes in
// all.
struct Pair {
  uint32_t id;
  uint32_t value;
};

bool Load(features::db2::DB2File& table, const Bytes& file) {
  return table.LoadBytes(file.data(), static_cast<uint32_t>(file.size()), "test.db2");
}

// Each row's value is its id times ten, so id -7 stores -70.
Bytes OneFieldTable(std::vector<int32_t> ids) {
  Table t;
  t.fields = {Plain(4)};
  std::vector<Row> rows;
  for (int32_t id : ids) rows.push_back({id, {id * 10}});
  t.sections = {MakeSection(std::move(rows))};
  return WriteDb2(t, Layout::WDC3);
}

std::string PathOf(const Db2Store::PathTable& table, int32_t id) {
  const uint8_t* record = table.RowById(id);
  if (record == nullptr) return "<none>";
  Db2Store::PathRow row;
  std::memcpy(&row, record, sizeof row);
  return std::string(table.Str(row.pathOffset));
}

TEST(Db2File, LoadsOnceAndIndexesRows) {
  DB2Table<Pair> table;
  EXPECT_EQ(table.recordSize, 8u);
  EXPECT_FALSE(table.loaded);
  ASSERT_TRUE(Load(table, OneFieldTable({5, -7, 9})));
  EXPECT_TRUE(table.loaded);
  EXPECT_EQ(table.rowCount, 3u);
  EXPECT_EQ(table.minId, -7);
  EXPECT_EQ(table.maxId, 9);
  Pair row;
  std::memcpy(&row, table.RowById(-7), sizeof row);
  EXPECT_EQ(row.value, static_cast<uint32_t>(-70));
  EXPECT_EQ(table.RowById(6), nullptr);
  EXPECT_EQ(table.RowByIndex(2), table.RowById(9));
  EXPECT_EQ(table.RowByIndex(3), nullptr);
  EXPECT_EQ(table.IdAt(1), -7);
  // Index 3 is past the last row, so IdAt gives -1.
  EXPECT_EQ(table.IdAt(3), -1);

  // A second load changes nothing, even with another table.
  EXPECT_TRUE(Load(table, OneFieldTable({1})));
  EXPECT_EQ(table.rowCount, 3u);

  table.Unload();
  EXPECT_FALSE(table.loaded);
  EXPECT_EQ(table.rowCount, 0u);
  // Unload restores the starting bounds: minId the largest int32, maxId -1.
  EXPECT_EQ(table.minId, 0x7FFFFFFF);
  EXPECT_EQ(table.maxId, -1);
  EXPECT_EQ(table.RowById(5), nullptr);
}

TEST(Db2File, MaxIdNeverFallsBelowMinusOne) {
  DB2Table<Pair> table;
  ASSERT_TRUE(Load(table, OneFieldTable({-3})));
  EXPECT_EQ(table.minId, -3);
  // maxId starts at -1 and only rises, so a table of negative ids keeps -1.
  EXPECT_EQ(table.maxId, -1);
}

TEST(Db2File, RepeatedIdsIndexTheLaterRow) {
  DB2Table<Pair> table;
  ASSERT_TRUE(Load(table, OneFieldTable({4, 4})));
  // Id 4 is on rows 0 and 1; the id look-up finds row 1.
  EXPECT_EQ(table.RowById(4), table.RowByIndex(1));
}

TEST(Db2File, FailedLoadsLeaveTheTableEmpty) {
  DB2Table<Pair> table;
  const Bytes good = OneFieldTable({1});
  EXPECT_FALSE(table.LoadBytes(nullptr, 0, "x"));
  EXPECT_FALSE(table.LoadBytes(good.data(), 3, "x"));
  EXPECT_FALSE(table.LoadBytes(good.data(), 60, "x"));  // cut short: malformed
  DB2Table<std::array<uint32_t, 3>> wider;
  EXPECT_FALSE(Load(wider, good));  // 8-byte records for a 12-byte row
  for (const features::db2::DB2File* t : {static_cast<features::db2::DB2File*>(&table),
                                          static_cast<features::db2::DB2File*>(&wider)}) {
    EXPECT_FALSE(t->loaded);
    EXPECT_EQ(t->rowCount, 0u);
    EXPECT_EQ(t->RowByIndex(0), nullptr);
  }
  // The same table still loads after all those failures.
  EXPECT_TRUE(Load(table, good));
}

TEST(Db2File, StringsEndAtZeroOrAtTheBlockEnd) {
  Table t;
  t.fields = {String()};
  t.sections = {MakeSection({{1, {"abc"}}, {2, {""}}})};
  Bytes file = WriteDb2(t, Layout::WDC1);
  // The string table "\0abc\0" ends the records; drop its last zero.
  const size_t tableEnd = 84 + 4 + 2 * 4 + 5;
  ASSERT_EQ(file[tableEnd - 1], 0);
  file[tableEnd - 1] = 'd';
  Db2Store::PathTable table;
  ASSERT_TRUE(Load(table, file));
  // With no final zero, a string runs to the block's end: offset 1 reads "abcd" and offset 3 reads
  // "cd". Offset 5 is at the end and 0xFFFFFFFF is past it, so both read empty.
  EXPECT_EQ(table.Str(1), "abcd");
  EXPECT_EQ(table.Str(3), "cd");
  EXPECT_EQ(table.Str(0), "");
  EXPECT_EQ(table.Str(5), "");
  EXPECT_EQ(table.Str(0xFFFFFFFF), "");
  EXPECT_EQ(PathOf(table, 2), "");
}

// Path tables resolve in every layout and both row shapes. Without the path named as a
// string column, the stored values of WDC2, 1SLC and WDC3 files (which count from the
// field's own position) point elsewhere.
TEST(Db2File, PathTablesResolveInEveryLayout) {
  const std::vector<std::pair<int32_t, std::string>> rows = {
      {100, "world\\maps\\a.blp"}, {7, ""}, {250000, "character\\b.m2"}, {8, "world\\maps\\a.blp"}};
  for (Layout layout : kAllLayouts) {
    for (PathLayout shape : {PathLayout::IdList, PathLayout::InlineId}) {
      SCOPED_TRACE(std::string(LayoutName(layout)) + (shape == PathLayout::IdList ? " id list" : " inline id"));
      const Bytes file = WriteDb2(PathTable(shape, rows), layout);
      Db2Store::PathTable table;
      ASSERT_TRUE(Load(table, file));
      for (const auto& [id, path] : rows) EXPECT_EQ(PathOf(table, id), path) << id;

      // A plain DB2Table over the same row struct does not name the path as a string column.
      DB2Table<Db2Store::PathRow> unnamed;
      ASSERT_TRUE(Load(unnamed, file));
      std::string first;
      const uint8_t* record = unnamed.RowById(100);
      Db2Store::PathRow row;
      std::memcpy(&row, record, sizeof row);
      first = std::string(unnamed.Str(row.pathOffset));
      // Only in WDC1 do raw offsets already count from the string block's start, so the unnamed
      // table still finds the path.
      if (layout == Layout::WDC1) {
        EXPECT_EQ(first, rows[0].second);
      } else {
        EXPECT_NE(first, rows[0].second);
      }
    }
  }
}

}  // namespace
}  // namespace qvt::test::db2
