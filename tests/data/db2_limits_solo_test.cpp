// Sizes in a table file never drive large allocations: tables that would make the decoder
// allocate far more than the file's own size are refused before anything large is
// allocated. Runs alone because it replaces the global allocation functions to watch them.

#include <gtest/gtest.h>

#include <unordered_map>

#include "data/db2_alloc_probe.h"
#include "data/db2_file.h"
#include "data/db2_test_util.h"

namespace qvt::test::db2 {
namespace {

using namespace fixtures::db2;

constexpr size_t kSmall = 1 << 20;

// Decodes under the probe; returns the largest allocation made meanwhile.
size_t DecodeWatched(const Bytes& file, bool& ok) {
  DB2Decoded d;
  ArmProbe();
  ok = Decode(file, d);
  return DisarmProbe();
}

TEST(Db2Limits, Wdc1HeaderWithBillionsOfEmptyRecordsIsRefused) {
  // Passes every region check: no fields, no records block (0 x 0xFFFFFFFF bytes).
  Bytes file(84, 0);
  file[0] = 'W', file[1] = 'D', file[2] = 'C', file[3] = '1';
  PutU32(file, 4, 0xFFFFFFFF);
  bool ok = true;
  EXPECT_LT(DecodeWatched(file, ok), kSmall);
  EXPECT_FALSE(ok);
}

TEST(Db2Limits, Wdc3SectionWithBillionsOfEmptyRecordsIsRefused) {
  Table t;
  t.fields = {Plain(4)};
  t.sections = {MakeSection({{1, {2}}})};
  Bytes file = WriteDb2(t, Layout::WDC3);
  PutU32(file, 12, 0);            // record size
  PutU32(file, 72 + 12, 0xFFFFFFFF);  // the section's record count
  bool ok = true;
  EXPECT_LT(DecodeWatched(file, ok), kSmall);
  EXPECT_FALSE(ok);
}

TEST(Db2Limits, PalletArrayCountOfBillionsIsRefused) {
  Table t;
  t.fields = {Plain(4), PalletArray(1, 2)};
  t.sections = {MakeSection({{1, {5, {1, 2}}}})};
  Bytes file = WriteDb2(t, Layout::WDC3);
  const size_t fieldInfo = 72 + 40 + 4 * 2;
  PutU32(file, fieldInfo + 24 + 20, 0x40000000);  // field 1, value 3: the array count
  bool ok = true;
  EXPECT_LT(DecodeWatched(file, ok), kSmall);
  EXPECT_FALSE(ok);
}

// A pallet array whose values all lie in the file but whose decoded record would exceed
// 64 KiB is refused; one just below the cap decodes.
TEST(Db2Limits, DecodedRecordSizeIsCapped) {
  for (uint32_t count : {16382u, 16384u}) {
    Table t;
    t.fields = {PalletArray(1, count)};
    t.sections = {MakeSection({{1, {std::initializer_list<uint64_t>{7}}}})};
    DB2Decoded d;
    const bool ok = Decode(WriteDb2(t, Layout::WDC3), d);
    EXPECT_EQ(ok, count == 16382u) << count;
    if (ok) {
      EXPECT_EQ(d.recordSize, 4u + 4 * count);
    }
  }
}

// One stored bit per row becomes 4 + 4 x fields decoded bytes per row; past 64 output bytes
// per input byte the table is refused before its records are allocated.
TEST(Db2Limits, OutputIsBoundedByAMultipleOfTheInput) {
  for (size_t commonFields : {50u, 100u}) {
    Table t;
    t.fields = {Bits(1)};
    for (size_t i = 0; i < commonFields; ++i) t.fields.push_back(Common(0));
    std::vector<Row> rows;
    for (int32_t id = 1; id <= 10000; ++id) {
      rows.push_back({id, std::vector<Value>(commonFields + 1, Value(0))});
    }
    t.sections = {MakeSection(std::move(rows))};
    const Bytes file = WriteDb2(t, Layout::WDC3);
    bool ok = false;
    const size_t largest = DecodeWatched(file, ok);
    if (commonFields == 50) {
      EXPECT_TRUE(ok);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_LT(largest, file.size() * 4);
    }
  }
}

// Many section headers naming the same large records block.
TEST(Db2Limits, SectionsRepeatingOneBlockAreRefused) {
  Table t;
  t.fields = {Bits(8)};
  t.idList = false;
  t.idIndex = 5;  // no such field: ids are row numbers
  std::vector<Row> big;
  for (int32_t id = 0; id < 20000; ++id) big.push_back({id, {id & 0xFF}});
  t.sections.push_back(MakeSection(std::move(big)));
  for (int32_t k = 0; k < 999; ++k) t.sections.push_back(MakeSection({{k, {1}}}));
  Bytes file = WriteDb2(t, Layout::WDC3);
  ASSERT_FALSE(file.empty());
  DB2Decoded whole;
  ASSERT_TRUE(Decode(file, whole));
  for (size_t k = 1; k < 1000; ++k) {
    const size_t header = 72 + 40 * k;
    // File offset, record count and string table size of section 0.
    std::copy(file.begin() + 72 + 8, file.begin() + 72 + 20,
              file.begin() + static_cast<std::ptrdiff_t>(header + 8));
  }
  bool ok = true;
  EXPECT_LT(DecodeWatched(file, ok), kSmall);
  EXPECT_FALSE(ok);
}

// Sparse section headers that all name the first section's id-range offset map: each map
// walk is charged, so a file far smaller than the maps' total is refused.
TEST(Db2Limits, SparseSectionsRepeatingOneOffsetMapAreRefused) {
  Table t;
  t.fields = {Plain(4)};
  t.sparse = true;
  constexpr size_t kSections = 200;
  // Ids 0 to 9,999: every section's map has 10,000 entries, 60,000 bytes.
  t.sections.push_back(MakeSection({{0, {10}}, {9999, {20}}}));
  for (size_t k = 1; k < kSections; ++k) {
    t.sections.push_back(MakeSection({{500, {static_cast<int32_t>(k)}}}));
  }
  Bytes file = WriteDb2(t, Layout::WDC2);
  ASSERT_FALSE(file.empty());
  DB2Decoded whole;
  ASSERT_TRUE(Decode(file, whole));
  // Every header becomes the first one and the data of the other sections is cut off: about
  // 67,000 bytes are left, and walking the map 200 times would cost 12,000,000, more than 64
  // bytes of work for each byte of the file.
  constexpr size_t kHeaders = 72;
  constexpr size_t kHeaderSize = 36;
  const uint32_t secondData = static_cast<uint32_t>(ReadLE(file.data() + kHeaders + kHeaderSize + 8, 4));
  for (size_t k = 1; k < kSections; ++k) {
    std::copy(file.begin() + kHeaders, file.begin() + kHeaders + kHeaderSize,
              file.begin() + static_cast<std::ptrdiff_t>(kHeaders + k * kHeaderSize));
  }
  file.resize(secondData);
  DB2Decoded repeated;
  EXPECT_FALSE(Decode(file, repeated));
}

// Indexing a decoded table runs out of memory: the load throws and hands everything back,
// the table is as it was before (nothing loaded, no rows, no strings), and a later load works.
TEST(Db2Limits, ATableWhoseIndexingRunsOutOfMemoryIsLeftAsItWas) {
  constexpr int32_t kRows = 1000;
  Table t;
  t.fields = {Plain(4), String()};
  std::vector<Row> rows;
  for (int32_t id = 1; id <= kRows; ++id) rows.push_back({id, {id, id == 1 ? "Test\\Name.blp" : ""}});
  t.sections = {MakeSection(std::move(rows))};
  const Bytes file = WriteDb2(t, Layout::WDC3);
  DB2Decoded decoded;
  ASSERT_TRUE(Decode(file, decoded));
  constexpr uint32_t nameOffset = 1;  // the string table starts with a zero byte
  ASSERT_EQ(Text(decoded, nameOffset), "Test\\Name.blp");

  // The index's bucket array for that many rows, a size the decoding never asks for.
  std::unordered_map<int32_t, uint32_t> sample;
  sample.reserve(kRows);
  const size_t bucketBytes = sample.bucket_count() * sizeof(void*);
  ArmProbe(bucketBytes);
  DB2Decoded again;
  const bool decodedUnderProbe = Decode(file, again);
  DisarmProbe();
  ASSERT_TRUE(decodedUnderProbe);

  features::db2::DB2File table(decoded.recordSize);
  ArmProbe(bucketBytes);
  EXPECT_THROW(table.LoadBytes(file.data(), static_cast<uint32_t>(file.size()), "test.db2"), std::bad_alloc);
  DisarmProbe();
  EXPECT_FALSE(table.loaded);
  EXPECT_EQ(table.rowCount, 0u);
  EXPECT_EQ(table.minId, 0x7FFFFFFF);
  EXPECT_EQ(table.maxId, -1);
  EXPECT_EQ(table.RowByIndex(0), nullptr);
  EXPECT_EQ(table.RowById(1), nullptr);
  EXPECT_EQ(table.IdAt(0), -1);
  EXPECT_EQ(table.Str(nameOffset), "");

  ASSERT_TRUE(table.LoadBytes(file.data(), static_cast<uint32_t>(file.size()), "test.db2"));
  EXPECT_EQ(table.rowCount, static_cast<uint32_t>(kRows));
  EXPECT_EQ(table.maxId, kRows);
  EXPECT_EQ(table.Str(nameOffset), "Test\\Name.blp");
}

}  // namespace
}  // namespace qvt::test::db2
