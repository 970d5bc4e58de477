#pragma once
// One decoded client table with an index from row id to row, and its binding to a row
// structure.
//
// A table goes from empty to loaded once; a loaded table is only read, so any number of
// threads may read it at once. It has no lock of its own: it must not be loaded while other
// threads read it.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvt::features::db2 {

class DB2File {
 public:
  // recordSize: the decoded record size the row structure needs.
  explicit DB2File(uint32_t recordSize);
  virtual ~DB2File();
  DB2File(const DB2File&) = delete;
  DB2File& operator=(const DB2File&) = delete;

  // Not used by this system's tables; null.
  virtual const void* Override() const;
  // The fields whose values are string offsets, which the decoder rebases; sets *count.
  // None by default.
  virtual const uint32_t* StringColumns(uint32_t* count) const;

  // Decodes and takes over a table once; true at once when already loaded. A failure is
  // logged and leaves the table as it was. `name` is used in log lines.
  bool LoadBytes(const uint8_t* data, uint32_t size, const char* name);
  // Rebuilds the id index, minId and maxId from the row ids.
  void BuildIndex();

  // The record of a row id, or null. With repeated ids the last row wins.
  const uint8_t* RowById(int32_t id) const;
  // The record at a row index, or null when the index is not below rowCount.
  const uint8_t* RowByIndex(uint32_t index) const;
  // The string at an offset of the string block, up to its first zero byte or the end of the
  // block; empty when the offset is not inside the block.
  std::string_view Str(uint32_t offset) const;
  // The row id at an index, or -1.
  int32_t IdAt(uint32_t index) const;
  // Back to the state after construction.
  void Unload();

  const uint32_t recordSize;
  bool loaded = false;
  uint32_t rowCount = 0;
  int32_t minId = 0x7FFFFFFF;
  int32_t maxId = -1;

 private:
  std::vector<uint8_t> records_;
  std::vector<int32_t> ids_;
  std::vector<uint8_t> strings_;
  std::unordered_map<int32_t, uint32_t> idToRow_;
};

// A table bound to a row structure: its records are sizeof(Row) bytes, read by copying a
// record into a Row (the layouts are little-endian, as is the host).
template <typename Row>
class DB2Table : public DB2File {
 public:
  DB2Table() : DB2File(static_cast<uint32_t>(sizeof(Row))) {}
  ~DB2Table() override = default;
};

}  // namespace qvt::features::db2
