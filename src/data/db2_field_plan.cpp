#include "data/db2_field_plan.h"

#include <algorithm>

#include "data/db2_decoder.h"
#include "formats/byte_reader.h"

namespace qvt::features::db2 {
namespace {

using modern::assets::common::ByteReader;
using modern::assets::common::ByteView;

constexpr uint64_t kStructureEntrySize = 4;
constexpr uint64_t kCommonEntrySize = 8;  // u32 row id, u32 value

constexpr uint32_t Kind(FieldStorage storage) { return static_cast<uint32_t>(storage); }

// The stored element size h (negative for very wide declarations) and the output width w
// that a structure table size value s (the field is 32 - s bits wide) stands for.
void ElementShape(int32_t s, int32_t& h, uint32_t& w) {
  if (s <= -8) {
    h = (32 - s) / 8;
    w = 8;
  } else if (s <= 0) {
    h = 4;
    w = 4;
  } else if (s <= 8) {
    h = 3;
    w = 4;
  } else if (s <= 16) {
    h = 2;
    w = 2;
  } else if (s <= 24) {
    h = 1;
    w = 1;
  } else if (s <= 39) {
    h = 4;
    w = 4;
  } else {
    h = (32 - s) / 8;
    w = 8;
  }
}

// Bytes a bit read of the field touches from the record start.
uint64_t BitReadExtent(uint32_t bitOffset, uint32_t bitSize) {
  if (bitSize == 0) return 0;
  const uint32_t bytes = std::min<uint32_t>(8, (bitOffset % 8 + bitSize + 7) / 8);
  return bitOffset / 8 + bytes;
}

uint64_t RoundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// The element count and the per-kind plan of one field.
bool PlanKind(const ByteReader& in, const Parsed& parsed, int32_t h,
              uint32_t value1, uint32_t value3, uint32_t additionalSize, uint64_t& commonRun,
              uint64_t& palletRun, FieldMeta& f) {
  switch (f.kind) {
    case Kind(FieldStorage::None): {
      const uint32_t bits = f.bitSize != 0 ? f.bitSize : 8 * static_cast<uint32_t>(std::max(h, 0));
      const bool single = h < 0 || 8 * static_cast<int64_t>(h) > bits;
      f.count = single ? 1 : bits / (8 * static_cast<uint32_t>(h));
      const uint32_t bytes = f.bitSize / 8;
      f.sourceElementSize = (f.bitSize == 0 || f.count > bytes) ? f.width : bytes / f.count;
      f.readExtent = f.bitOffset / 8 + static_cast<uint64_t>(f.count - 1) * f.sourceElementSize +
                     std::min<uint32_t>(f.sourceElementSize, 8);
      return true;
    }
    case Kind(FieldStorage::Bitpacked):
      f.isSigned = (value3 & 1) != 0;
      f.readExtent = BitReadExtent(f.bitOffset, f.bitSize);
      return true;
    case Kind(FieldStorage::CommonData): {
      f.commonDefault = value1;
      const uint64_t start = parsed.commonOffset + commonRun;
      const uint64_t entries = additionalSize / kCommonEntrySize;
      if (!in.Has(start, entries * kCommonEntrySize)) return false;
      ByteReader common(in.Array(start, entries, kCommonEntrySize));
      f.common.reserve(entries);
      for (uint64_t e = 0; e < entries; ++e) {
        const uint32_t id = common.U32();
        f.common[id] = common.U32();
      }
      commonRun += additionalSize;
      return true;
    }
    case Kind(FieldStorage::BitpackedIndexed):
    case Kind(FieldStorage::BitpackedIndexedArray):
      if (f.kind == Kind(FieldStorage::BitpackedIndexedArray) && value3 != 0) f.count = value3;
      f.palletRun = parsed.palletOffset + palletRun;
      f.readExtent = BitReadExtent(f.bitOffset, f.bitSize);
      palletRun += additionalSize;
      return true;
    default:
      return true;
  }
}

// Bytes reading the field as the row id touches from the record start.
uint64_t IdReadExtent(const FieldMeta& f) {
  if (f.kind == Kind(FieldStorage::None)) {
    uint32_t n = f.bitSize != 0 ? f.bitSize / 8 : f.width;
    if (n < 1 || n > 8) n = 4;
    return f.bitOffset / 8 + n;
  }
  return BitReadExtent(f.bitOffset, f.bitSize);
}

}  // namespace

bool BuildFieldPlan(const uint8_t* data, uint64_t size, const Parsed& parsed,
                    bool hasRelationship, FieldPlan& plan) {
  const ByteReader in(ByteView(data, size));
  ByteReader fieldInfo(in.Array(parsed.fieldInfoOffset, parsed.fieldInfoCount, kFieldInfoEntrySize));
  ByteReader structure(in.Array(parsed.structureOffset, parsed.totalFieldCount, kStructureEntrySize));
  plan.fields.assign(parsed.fieldInfoCount, FieldMeta{});
  uint64_t commonRun = 0;
  uint64_t palletRun = 0;
  for (uint32_t i = 0; i < parsed.fieldInfoCount; ++i) {
    FieldMeta& f = plan.fields[i];
    f.bitOffset = fieldInfo.U16();
    f.bitSize = fieldInfo.U16();
    const uint32_t additionalSize = fieldInfo.U32();
    f.kind = fieldInfo.U32();
    const uint32_t value1 = fieldInfo.U32();
    fieldInfo.Skip(4);
    const uint32_t value3 = fieldInfo.U32();
    if (fieldInfo.Failed()) return false;

    int32_t h = 4;
    if (i < parsed.totalFieldCount) {
      const uint16_t raw = structure.U16At(kStructureEntrySize * i);
      if (structure.Failed()) return false;
      ElementShape(static_cast<int16_t>(raw), h, f.width);
    }
    if (!PlanKind(in, parsed, h, value1, value3, additionalSize, commonRun, palletRun, f)) {
      return false;
    }
    f.idReadExtent = IdReadExtent(f);
    f.skip = !parsed.hasIdList && i == parsed.idIndex;
    // Every row reads at least the first run of a pallet field, so a run that does not fit
    // fails the table now, before a record size driven by the array count is allocated.
    const bool pallet = f.kind == Kind(FieldStorage::BitpackedIndexed) ||
                        f.kind == Kind(FieldStorage::BitpackedIndexedArray);
    if (pallet && !f.skip && !in.Has(f.palletRun, 4ull * f.count)) return false;
  }

  uint64_t cursor = 4;  // bytes 0 to 3 hold the row id
  uint64_t largestAlignment = 4;
  for (FieldMeta& f : plan.fields) {
    if (f.skip) continue;
    const uint64_t offset = RoundUp(cursor, f.width);
    cursor = offset + static_cast<uint64_t>(f.width) * f.count;
    if (cursor > kMaxDecodedRecordSize) return false;
    f.outOffset = static_cast<uint32_t>(offset);
    largestAlignment = std::max<uint64_t>(largestAlignment, f.width);
  }
  const uint64_t relationOffset = RoundUp(cursor, 4);
  const uint64_t end = hasRelationship ? relationOffset + 4 : cursor;
  const uint64_t recordSize = RoundUp(end, largestAlignment);
  if (recordSize > kMaxDecodedRecordSize) return false;
  plan.relationOffset = static_cast<uint32_t>(relationOffset);
  plan.recordSize = static_cast<uint32_t>(recordSize);
  return true;
}

}  // namespace qvt::features::db2
