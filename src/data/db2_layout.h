#pragma once
// The table layout as read from a client-table file: header values, where the shared parts
// lie, and each section's parts. Used by the decoder only.
//
// Parts that hold one entry per row or per copy (offset maps, id lists, copy tables,
// relationship blocks) are kept as positions into the file and read as the rows are
// decoded, so that what parsing allocates does not depend on counts in the file.

#include <cstdint>
#include <vector>

namespace qvt::features::db2 {

// Decoded records of a sane table are far smaller; a field plan above this is refused before
// anything is allocated for it.
inline constexpr uint64_t kMaxDecodedRecordSize = 64 * 1024;

// The decoded output (records, copies and strings), and the section parts that parsing
// walks, may not exceed this many bytes per input byte. Real tables expand a few times at
// most (bit fields and pallet indexes into 4-byte slots).
inline constexpr uint64_t kMaxBytesPerInputByte = 64;

// Bytes of one field storage info entry: u16 bit offset, u16 bit size, u32 additional data
// size, u32 storage kind, three u32 values.
inline constexpr uint64_t kFieldInfoEntrySize = 24;

struct Section {
  bool sparse = false;
  uint64_t fileOffset = 0;     // where the section's records start (as the header says)
  uint64_t recordsOffset = 0;  // dense: the records block
  uint32_t rowCount = 0;       // dense: the record count; sparse: the rows its map yields
  uint64_t stringOffset = 0;   // dense: the string table
  uint32_t stringSize = 0;
  uint64_t idListOffset = 0;
  uint32_t idCount = 0;
  uint64_t copyOffset = 0;  // 8-byte entries: new id, source id
  uint32_t copyCount = 0;
  // Sparse: the offset map as stored, 6-byte entries (u32 absolute offset, u16 size). In
  // WDC1, WDC2 and 1SLC it spans the whole id range and absent rows (offset or size 0) are
  // skipped; in WDC3 every entry is a row and its id is in the offset-map id list.
  uint64_t mapOffset = 0;
  uint32_t mapCount = 0;
  bool hasMapIds = false;
  uint64_t mapIdsOffset = 0;
  // Relationship entries, 8 bytes each: u32 foreign id, u32 record index.
  uint64_t relationOffset = 0;
  uint32_t relationCount = 0;
  uint32_t stringBase = 0;  // where the section's string table starts in the output block
};

struct Parsed {
  int version = 0;  // 1 (WDC1), 2 (WDC2, 1SLC) or 3 (WDC3)
  uint32_t recordSize = 0;
  uint32_t fieldCount = 0;  // as the header says; not used
  uint32_t totalFieldCount = 0;
  uint16_t flags = 0;
  uint16_t idIndex = 0;
  uint32_t minId = 0;
  uint32_t maxId = 0;
  uint64_t structureOffset = 0;  // totalFieldCount 4-byte entries
  uint64_t fieldInfoOffset = 0;  // fieldInfoCount 24-byte entries
  uint32_t fieldInfoCount = 0;
  uint64_t palletOffset = 0;
  uint64_t commonOffset = 0;
  bool hasIdList = false;
  std::vector<Section> sections;
};

// Read the header and every section of a WDC1 (84-byte header) or WDC2/1SLC/WDC3 (72-byte
// header) file into `out`. False when anything they name does not lie inside the data.
bool ParseWDC1(const uint8_t* data, uint64_t size, Parsed& out);
bool ParseWDC23(const uint8_t* data, uint64_t size, Parsed& out, int version);

}  // namespace qvt::features::db2
