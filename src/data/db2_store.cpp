/*
 * Loads three client tables from a mounted archive store and answers look-ups on them. Load reads
 * the texture path, model path and texture data tables through LoadTable, then groups the
 * texture-data rows by material resource id into mridIndex. ResolveFile and ResolveMaterial both
 * reach the path strings through FindPath. Load must finish before any look-up starts.
 */
#include "data/db2_store.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "data/mpq_store.h"
#include "core/log.h"

namespace qvt::host::db2 {
namespace {

// These field numbers are handed to the decoder as string fields by PathTable::StringColumns; 0
// and 1 cover both path layouts the header describes.
constexpr uint32_t kPathColumns[] = {0, 1};
// This is the usage MridToFdid settles for when no row has the wanted usage.
constexpr uint32_t kFallbackUsage = 2;

template <typename Row>
Row ReadRow(const uint8_t* record) {
  Row row;
  // memcpy copies sizeof(Row) bytes, so the record pointer needs no alignment for Row.
  std::memcpy(&row, record, sizeof row);
  return row;
}

void LoadTable(const mpq::MpqStore& store, const char* fileName, features::db2::DB2File& table) {
  const std::string path = std::string("DBFilesClient\\") + fileName;
  std::vector<uint8_t> bytes;
  // A missing or empty table is skipped without failing Load; Load's result depends only on the
  // path tables' row counts.
  if (!store.ReadAll(path, bytes) || bytes.empty()) {
    core::log::Printf("db2: %s not in archives, skipped", fileName);
    return;
  }
  if (bytes.size() > UINT32_MAX) {  // no table is this large; the decoder takes 32-bit sizes
    if (log::Enabled(log::Level::Error)) {
      log::Write(log::Level::Error, "DB2: %s is not a supported DB2 (WDC1/2/3) / malformed", fileName);
    }
    return;
  }
  table.LoadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), fileName);
}

// The path of a FileDataID in one path table.
bool FindPath(const Db2Store::PathTable& table, uint32_t fileDataId, std::string& out) {
  const uint8_t* record = table.RowById(static_cast<int32_t>(fileDataId));
  if (record == nullptr) return false;
  out = table.Str(ReadRow<Db2Store::PathRow>(record).pathOffset);
  return true;
}

}  // namespace

const uint32_t* Db2Store::PathTable::StringColumns(uint32_t* count) const {
  *count = static_cast<uint32_t>(std::size(kPathColumns));
  return kPathColumns;
}

bool Db2Store::Load(const mpq::MpqStore& store) {
  LoadTable(store, "TextureFilePath.db2", texPath);
  LoadTable(store, "ModelFilePath.db2", modelPath);
  LoadTable(store, "TextureFileData.db2", texData);
  for (uint32_t i = 0; i < texData.rowCount; ++i) {
    const auto row = ReadRow<TexDataRow>(texData.RowByIndex(i));
    // Pairs are appended in row order, so MridToFdid's first-match scans follow the table's order.
    mridIndex[row.materialResourceId].emplace_back(row.usage, row.fileDataId);
  }
  core::log::Printf("db2: loaded texpath=%u model=%u texdata=%u (MRID index=%zu)", texPath.rowCount,
                    modelPath.rowCount, texData.rowCount, mridIndex.size());
  return texPath.rowCount > 0 || modelPath.rowCount > 0;
}

bool Db2Store::ResolveFile(uint32_t fileDataId, std::string& out) const {
  // The || stops early, so the model table is consulted only when the texture table lacks the id;
  // FindPath leaves out unchanged on a miss.
  return FindPath(texPath, fileDataId, out) || FindPath(modelPath, fileDataId, out);
}

uint32_t Db2Store::MridToFdid(uint32_t mrid, uint32_t usage) const {
  auto it = mridIndex.find(mrid);
  // For example, with pairs (0,A), (2,B), (1,C): usage 1 gives C and usage 3 gives B; with pairs
  // (0,A), (1,C), usage 3 gives A.
  if (it == mridIndex.end() || it->second.empty()) return 0;
  for (const auto& [rowUsage, fileDataId] : it->second) {
    if (rowUsage == usage) return fileDataId;
  }
  for (const auto& [rowUsage, fileDataId] : it->second) {
    if (rowUsage == kFallbackUsage) return fileDataId;
  }
  return it->second.front().second;
}

bool Db2Store::ResolveMaterial(uint32_t mrid, uint32_t usage, std::string& out) const {
  const uint32_t fileDataId = MridToFdid(mrid, usage);
  // A result of 0 means no id was found, so it is never looked up.
  return fileDataId != 0 && FindPath(texPath, fileDataId, out);
}

}  // namespace qvt::host::db2
