/*
 * Loads one decoded client table into a DB2File and answers lookups on it. LoadBytes gets the
 * string fields from the virtual StringColumns, runs DecodeDB2, and refuses a table whose decoded
 * record size differs from the size the row structure needs. It then swaps the decoded buffers in
 * and calls BuildIndex to fill the id-to-row map and the id range. Lookups read only these
 * buffers, so before a load they return null, empty or -1.
 */
#include "data/db2_file.h"

#include <algorithm>
#include <cstring>

#include "data/db2_decoder.h"
#include "core/log.h"

namespace qvt::features::db2 {

DB2File::DB2File(uint32_t recordSize) : recordSize(recordSize) {}

DB2File::~DB2File() = default;

const void* DB2File::Override() const { return nullptr; }

const uint32_t* DB2File::StringColumns(uint32_t* count) const {
  *count = 0;
  return nullptr;
}

bool DB2File::LoadBytes(const uint8_t* data, uint32_t size, const char* name) {
  // A second load reports success without decoding, so the first table stays in place.
  if (loaded) return true;
  if (data == nullptr || size < 4) {
    if (log::Enabled(log::Level::Warn)) log::Write(log::Level::Warn, "DB2: empty/short data for %s", name);
    return false;
  }
  uint32_t columnCount = 0;
  const uint32_t* columns = StringColumns(&columnCount);
  DB2Decoded decoded;
  if (!DecodeDB2(data, size, decoded, columns, columnCount)) {
    if (log::Enabled(log::Level::Error)) {
      log::Write(log::Level::Error, "DB2: %s is not a supported DB2 (WDC1/2/3) / malformed", name);
    }
    return false;
  }
  // Rows are addressed as index * recordSize, so a mismatch would misread every row; a decoded
  // size of 24 against a 20-byte structure is refused here.
  if (decoded.recordSize != recordSize) {
    if (log::Enabled(log::Level::Error)) {
      log::Write(log::Level::Error, "DB2: %s decoded record size %u != definition %u%s", name,
                 decoded.recordSize, recordSize,
                 decoded.hasRelationship ? " (note: a trailing relationship column is appended)" : "");
    }
    return false;
  }
  // Take the decoded table over; should indexing run out of memory, hand everything back so
  // that the table is left as it was.
  const int32_t oldMin = minId;
  const int32_t oldMax = maxId;
  records_.swap(decoded.records);
  ids_.swap(decoded.ids);
  strings_.swap(decoded.strings);
  try {
    BuildIndex();
  } catch (...) {
    records_.swap(decoded.records);
    ids_.swap(decoded.ids);
    strings_.swap(decoded.strings);
    idToRow_ = {};
    minId = oldMin;
    maxId = oldMax;
    throw;
  }
  // Set only after indexing succeeds, so a load that throws keeps the old rowCount.
  rowCount = static_cast<uint32_t>(ids_.size());
  loaded = true;
  if (log::Enabled(log::Level::Info)) {
    log::Write(log::Level::Info, "DB2: loaded %s (%u rows, id %d..%d)", name, rowCount, minId, maxId);
  }
  return true;
}

void DB2File::BuildIndex() {
  idToRow_.clear();
  idToRow_.reserve(ids_.size());
  minId = 0x7FFFFFFF;
  maxId = -1;
  for (uint32_t i = 0; i < ids_.size(); ++i) {
    idToRow_[ids_[i]] = i;
    minId = std::min(minId, ids_[i]);
    maxId = std::max(maxId, ids_[i]);
  }
  // With no rows the loop leaves minId at its sentinel, so it becomes 0 and the range reads 0..-1.
  if (ids_.empty()) minId = 0;
}

const uint8_t* DB2File::RowById(int32_t id) const {
  auto it = idToRow_.find(id);
  return it == idToRow_.end() ? nullptr : records_.data() + static_cast<size_t>(it->second) * recordSize;
}

const uint8_t* DB2File::RowByIndex(uint32_t index) const {
  return index < rowCount ? records_.data() + static_cast<size_t>(index) * recordSize : nullptr;
}

std::string_view DB2File::Str(uint32_t offset) const {
  if (offset >= strings_.size()) return {};
  const char* start = reinterpret_cast<const char*>(strings_.data()) + offset;
  const size_t left = strings_.size() - offset;
  const void* zero = std::memchr(start, 0, left);
  return {start, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - start) : left};
}

int32_t DB2File::IdAt(uint32_t index) const { return index < ids_.size() ? ids_[index] : -1; }

void DB2File::Unload() {
  records_ = {};
  ids_ = {};
  strings_ = {};
  idToRow_ = {};
  loaded = false;
  rowCount = 0;
  minId = 0x7FFFFFFF;
  maxId = -1;
}

}  // namespace qvt::features::db2
