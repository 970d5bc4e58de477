#pragma once
// Decoder for client tables in the WDC1, WDC2, 1SLC and WDC3 layouts.
//
// The output is uniform whatever the layout: one fixed-width record per row with the row id
// in its first four bytes, every field expanded (bit fields, pallets, common values, arrays)
// into plain little-endian integers of the width the table's structure table gives, copy
// rows appended, and the strings of every section in one block. A caller overlays a plain row
// structure on each record.

#include <cstdint>
#include <vector>

namespace qvt::features::db2 {

// How a field is stored in the file.
enum class FieldStorage : uint32_t {
  None = 0,                   // plain little-endian bytes in the record, possibly an array
  Bitpacked = 1,              // a bit field in the record, unsigned or signed
  CommonData = 2,             // looked up by row id in the field's common entries, else a default
  BitpackedIndexed = 3,       // a bit field indexing one u32 of the field's pallet run
  BitpackedIndexedArray = 4,  // a bit field indexing a run of array-count u32 values
};

struct DB2Decoded {
  uint32_t recordSize = 0;       // bytes per decoded record
  std::vector<uint8_t> records;  // recordSize bytes per row, back to back
  std::vector<int32_t> ids;      // the row id of each record, in record order
  std::vector<uint8_t> strings;  // every section's string table in section order; "\0" when none
  bool hasRelationship = false;  // a foreign-id column was appended to every record
};

// Decodes one table file. `stringColumns` lists the fields (indexes into the field storage
// info) whose values are string offsets; in tables whose offsets count from the field's own
// position (WDC2, 1SLC, WDC3), or that have several sections, those values are turned into
// offsets into `out.strings`. Clears `out` first; true when at least one row was produced.
// After a false return `out` may hold partial results.
//
// Pure: no state, no I/O, no log. Every count, offset and size from the file is checked
// before use, and the output is bounded by a multiple of the input size.
bool DecodeDB2(const uint8_t* data, uint32_t size, DB2Decoded& out,
               const uint32_t* stringColumns, uint32_t stringColumnCount);

}  // namespace qvt::features::db2
