#pragma once
// The field plan of a client table: for each field storage info entry, how the field is
// read from a record and where its values go in the decoded record. Used by the decoder only.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "data/db2_layout.h"

namespace qvt::features::db2 {

struct FieldMeta {
  uint32_t kind = 0;  // FieldStorage value as stored; other values keep a zero slot
  uint32_t bitOffset = 0;
  uint32_t bitSize = 0;
  uint32_t width = 4;      // output element width: 1, 2, 4 or 8 bytes
  uint32_t count = 1;      // output elements
  uint32_t outOffset = 0;  // in the decoded record
  bool skip = false;       // the row id field of a table without id lists: no slot
  bool isSigned = false;   // Bitpacked
  uint32_t sourceElementSize = 0;  // None: stored bytes per element
  // Bytes from the record start that decoding the field reads (pallet and common data
  // apart), and that reading it as the row id reads.
  uint64_t readExtent = 0;
  uint64_t idReadExtent = 0;
  uint64_t palletRun = 0;  // BitpackedIndexed(Array): absolute offset of the field's pallet run
  uint32_t commonDefault = 0;
  std::unordered_map<uint32_t, uint32_t> common;  // CommonData: row id -> value
};

struct FieldPlan {
  std::vector<FieldMeta> fields;
  uint32_t recordSize = 0;      // decoded record size
  uint32_t relationOffset = 0;  // of the foreign-id column, when there is one
};

// Builds the plan and the decoded record layout. False when a field's common or pallet
// entries do not lie inside the data, or the decoded record would exceed
// kMaxDecodedRecordSize.
bool BuildFieldPlan(const uint8_t* data, uint64_t size, const Parsed& parsed,
                    bool hasRelationship, FieldPlan& plan);

}  // namespace qvt::features::db2
