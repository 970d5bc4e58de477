#pragma once
// Logical tables shared by the client-table tests: each exercises a part of the format and
// is written in whichever layouts it fits.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/db2_writer.h"
#include "support/temp_dir.h"

namespace qvt::test::db2 {

// Three fields (a u32, a path, a 12-bit value), strings, an id list and two copies.
inline fixtures::db2::Table LogicalTable() {
  using namespace fixtures::db2;
  Table t;
  t.fields = {Plain(4), String(), Bits(12)};
  t.sections = {MakeSection({{10, {1000, "world\\a.blp", 0x123}},
                             {12, {1001, "", 0xFFF}},
                             {11, {1002, "world\\b.blp", 0}},
                             {15, {1003, "world\\a.blp", 7}}},
                            {{20, 12}, {21, 15}})};
  return t;
}

// Every storage kind: plain values of 1, 2, 3 and 8 bytes and an array of three, signed and
// unsigned bit fields, common data (default and hit), a pallet, pallet arrays of three and
// of "0" (one).
inline fixtures::db2::Table StorageKindTable() {
  using namespace fixtures::db2;
  Table t;
  t.fields = {Plain(1),          Plain(2),          Plain(8),   Plain(4, 3),
              Bits(5, true),     Bits(5, false),    Common(77), Pallet(3),
              PalletArray(2, 3), PalletArray(1, 0), Plain(3)};
  t.sections = {MakeSection({
      {1, {0xAB, 0xBEEF, 0x1122334455667788ull, {1, 2, 3}, -1, 31, 77, 1000, {7, 8, 9}, {5}, 0xABCDEF}},
      {2, {0x01, 0x0002, 3, {4, 5, 6}, 5, 0, 12, 2000, {10, 11, 12}, {6}, 0x123456}},
  })};
  return t;
}

// A sparse table with a hole in its id range and a copy.
inline fixtures::db2::Table SparseTable() {
  using namespace fixtures::db2;
  Table t;
  t.fields = {Plain(4), Bits(3)};
  t.sparse = true;
  t.sections = {MakeSection({{10, {100, 1}}, {11, {101, 2}}, {13, {103, 3}}, {14, {104, 4}}}, {{16, 11}})};
  return t;
}

// Two sections with strings; the second has a relationship block and a copy.
inline fixtures::db2::Table TwoSectionTable() {
  using namespace fixtures::db2;
  Table t;
  t.fields = {Plain(4), String()};
  t.sections = {MakeSection({{1, {11, "first"}}, {2, {12, "second"}}}),
                MakeSection({{3, {13, "third"}}, {4, {14, "first"}}}, {{5, 4}}, {{1000, 1}, {2000, 7}})};
  return t;
}

// The id inline in field 1 (a pallet index), no id list.
inline fixtures::db2::Table InlineIdTable() {
  using namespace fixtures::db2;
  Table t;
  t.fields = {Plain(2), Pallet(3), Plain(4)};
  t.idList = false;
  t.idIndex = 1;
  t.sections = {MakeSection({{300, {7, 0, 70}}, {5, {8, 0, 80}}, {70000, {9, 0, 90}}}, {{6, 5}})};
  return t;
}

// Every sample table in every layout it can be written in, with a name for messages.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> SampleFiles() {
  using fixtures::db2::Layout;
  const std::pair<const char*, Layout> layouts[] = {
      {"WDC1", Layout::WDC1}, {"WDC2", Layout::WDC2}, {"1SLC", Layout::SLC1}, {"WDC3", Layout::WDC3}};
  const std::pair<const char*, fixtures::db2::Table> tables[] = {
      {"logical", LogicalTable()}, {"kinds", StorageKindTable()}, {"sparse", SparseTable()},
      {"sections", TwoSectionTable()}, {"inline-id", InlineIdTable()}};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& [tableName, table] : tables) {
    for (const auto& [layoutName, layout] : layouts) {
      std::vector<uint8_t> bytes = fixtures::db2::WriteDb2(table, layout);
      if (!bytes.empty()) files.emplace_back(std::string(tableName) + "." + layoutName, std::move(bytes));
    }
  }
  return files;
}

// The two layouts path tables come in: ids in an id list with the path as field 0, or the
// id inline as field 0 with the path as field 1.
enum class PathLayout { IdList, InlineId };

inline fixtures::db2::Table PathTable(PathLayout layout,
                                      const std::vector<std::pair<int32_t, std::string>>& rows) {
  using namespace fixtures::db2;
  Table t;
  std::vector<Row> written;
  if (layout == PathLayout::IdList) {
    t.fields = {String()};
    for (const auto& [id, path] : rows) written.push_back({id, {path}});
  } else {
    t.fields = {Plain(4), String()};
    t.idList = false;
    t.idIndex = 0;
    for (const auto& [id, path] : rows) written.push_back({id, {0, path}});
  }
  t.sections = {MakeSection(std::move(written))};
  return t;
}

// "TextureFileData.db2" rows: FileDataID, material resource id, usage (and a spare u32).
inline fixtures::db2::Table TexDataTable(const std::vector<std::array<uint32_t, 3>>& rows) {
  using namespace fixtures::db2;
  Table t;
  t.fields = {Plain(4), Plain(4), Plain(4)};
  std::vector<Row> written;
  for (const auto& [fileDataId, mrid, usage] : rows) {
    written.push_back({static_cast<int32_t>(fileDataId), {mrid, usage, 0}});
  }
  t.sections = {MakeSection(std::move(written))};
  return t;
}

// The loose patch folder of a fixture client, where its client tables go.
inline constexpr const char* kTableFolder = "Data/patch-9.mpq/DBFilesClient/";

inline std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A client with the three tables in three different layouts:
//   TextureFilePath.db2 (WDC3, id list): 100 "tex\a.blp", 101 "", 200 "tex\shared.blp"
//   ModelFilePath.db2 (WDC1, inline id): 200 "model\shared.m2", 300 (path offset beyond the
//     string block), 400 "model\only.m2"
//   TextureFileData.db2 (WDC2, id list): (100, mrid 7, usage 1), (101, 7, 2), (102, 8, 0),
//     (103, 8, 5)
inline void WriteSampleClient(const TempDir& root) {
  using fixtures::db2::Layout;
  using fixtures::db2::WriteDb2;
  const std::string folder = kTableFolder;
  const auto textures =
      PathTable(PathLayout::IdList, {{100, "tex\\a.blp"}, {101, ""}, {200, "tex\\shared.blp"}});
  root.Write(folder + "TextureFilePath.db2", AsText(WriteDb2(textures, Layout::WDC3)));
  const auto models = PathTable(PathLayout::InlineId,
                                {{200, "model\\shared.m2"}, {300, "model\\beyond.m2"}, {400, "model\\only.m2"}});
  std::vector<uint8_t> modelFile = WriteDb2(models, Layout::WDC1);
  // Row 1's path offset (header, two structure entries, 8-byte records of id and path) is
  // set to 0x10000, far beyond the string block.
  const size_t pathOffset = 84 + 8 + 8 + 4;
  const uint8_t beyond[4] = {0x00, 0x00, 0x01, 0x00};
  std::copy(beyond, beyond + 4, modelFile.begin() + pathOffset);
  root.Write(folder + "ModelFilePath.db2", AsText(modelFile));
  const auto texData = TexDataTable({{100, 7, 1}, {101, 7, 2}, {102, 8, 0}, {103, 8, 5}});
  root.Write(folder + "TextureFileData.db2", AsText(WriteDb2(texData, Layout::WDC2)));
}

}  // namespace qvt::test::db2
