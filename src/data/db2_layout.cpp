#include "data/db2_layout.h"

#include "formats/byte_reader.h"

namespace qvt::features::db2 {
namespace {

using modern::assets::common::ByteReader;
using modern::assets::common::ByteView;

constexpr uint64_t kWdc1HeaderSize = 84;
constexpr uint64_t kWdc23HeaderSize = 72;
constexpr uint64_t kWdc2SectionHeaderSize = 36;
constexpr uint64_t kWdc3SectionHeaderSize = 40;
constexpr uint64_t kOffsetMapEntrySize = 6;
constexpr uint64_t kCopyEntrySize = 8;
constexpr uint64_t kRelationHeaderSize = 12;  // u32 entry count, 8 bytes not used
constexpr uint64_t kRelationEntrySize = 8;

// Bounds the bytes of section parts that parsing (and later the row loop) walks: several
// section headers may name the same region, and each would otherwise be walked again.
class WorkBudget {
 public:
  explicit WorkBudget(uint64_t inputSize) : left_(inputSize * kMaxBytesPerInputByte) {}
  bool Spend(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  uint64_t left_;
};

// A dense section's records block and the string table right after it; `cursor` ends up
// after the string table.
bool ReadDenseBlock(const ByteReader& in, uint64_t recordsOffset, uint32_t recordCount,
                    uint32_t recordSize, uint32_t stringSize, Section& s, uint64_t& cursor,
                    WorkBudget& budget) {
  // Rows may take no bytes (every field in common data or pallets, or ids only): the decoder
  // writes at least an id per row, so the output cap bounds how many rows a file can claim.
  const uint64_t recordBytes = static_cast<uint64_t>(recordCount) * recordSize;
  if (!in.Has(recordsOffset, recordBytes)) return false;
  const uint64_t stringOffset = recordsOffset + recordBytes;
  if (!in.Has(stringOffset, stringSize)) return false;
  if (!budget.Spend(recordBytes + stringSize)) return false;
  s.recordsOffset = recordsOffset;
  s.rowCount = recordCount;
  s.stringOffset = stringOffset;
  s.stringSize = stringSize;
  cursor = stringOffset + stringSize;
  return true;
}

// The WDC1/WDC2/1SLC offset map: one entry per id from the minimum to the maximum id;
// entries whose offset or size is 0 are absent rows. `cursor` ends up after the last entry.
bool ReadIdRangeMap(const ByteReader& in, uint64_t mapOffset, uint32_t minId, uint32_t maxId,
                    Section& s, uint64_t& cursor, WorkBudget& budget) {
  // An empty range (also the whole 32-bit range, whose count wraps to 0) has no entries.
  const bool empty = maxId < minId || maxId + 1u == minId;
  const uint64_t count = empty ? 0 : static_cast<uint64_t>(maxId) - minId + 1;
  const uint64_t bytes = count * kOffsetMapEntrySize;
  if (!in.Has(mapOffset, bytes) || !budget.Spend(bytes)) return false;
  ByteReader map(in.Array(mapOffset, count, kOffsetMapEntrySize));
  uint32_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t recordOffset = map.U32();
    const uint16_t recordSize = map.U16();
    if (recordOffset != 0 && recordSize != 0) ++kept;
  }
  s.mapOffset = mapOffset;
  s.mapCount = static_cast<uint32_t>(count);
  s.rowCount = kept;
  cursor = mapOffset + bytes;
  return true;
}

bool ReadIdList(const ByteReader& in, uint32_t idListSize, Section& s, uint64_t& cursor,
                bool& hasIdList, WorkBudget& budget) {
  if (!in.Has(cursor, idListSize) || !budget.Spend(idListSize)) return false;
  if (idListSize != 0) {
    hasIdList = true;
    s.idListOffset = cursor;
    s.idCount = idListSize / 4;
  }
  cursor += idListSize;
  return true;
}

// A copy table of `bytes` bytes (8-byte entries; a partial last entry is not used).
bool ReadCopyTable(const ByteReader& in, uint64_t bytes, Section& s, uint64_t& cursor,
                   WorkBudget& budget) {
  if (!in.Has(cursor, bytes) || !budget.Spend(bytes)) return false;
  s.copyOffset = cursor;
  s.copyCount = static_cast<uint32_t>(bytes / kCopyEntrySize);
  cursor += bytes;
  return true;
}

bool ReadRelationship(const ByteReader& in, uint64_t offset, Section& s, WorkBudget& budget) {
  ByteReader header(in.Array(offset, 1, kRelationHeaderSize));
  const uint32_t count = header.U32();
  if (header.Failed()) return false;
  const uint64_t bytes = static_cast<uint64_t>(count) * kRelationEntrySize;
  if (!in.Has(offset + kRelationHeaderSize, bytes)) return false;
  if (!budget.Spend(kRelationHeaderSize + bytes)) return false;
  s.relationOffset = offset + kRelationHeaderSize;
  s.relationCount = count;
  return true;
}

// A WDC3 section: dense records and strings (or, sparse, a jump to the end of the sparse
// record data), id list, copy table, the sparse offset map with its id list, relationship.
bool ReadWdc3Section(const ByteReader& in, ByteReader header, const Parsed& p, Section& s,
                     bool& hasIdList, WorkBudget& budget) {
  header.Skip(12);  // 8 bytes not used, the file offset (read by the caller)
  const uint32_t recordCount = header.U32();
  const uint32_t stringSize = header.U32();
  const uint32_t sparseEnd = header.U32();
  const uint32_t idListSize = header.U32();
  const uint32_t relationSize = header.U32();
  const uint32_t mapCount = header.U32();
  const uint32_t copyCount = header.U32();
  if (header.Failed()) return false;
  uint64_t cursor = 0;
  if (!s.sparse) {
    if (!ReadDenseBlock(in, s.fileOffset, recordCount, p.recordSize, stringSize, s, cursor, budget)) {
      return false;
    }
  } else {
    cursor = sparseEnd;
  }
  if (!ReadIdList(in, idListSize, s, cursor, hasIdList, budget)) return false;
  if (!ReadCopyTable(in, static_cast<uint64_t>(copyCount) * kCopyEntrySize, s, cursor, budget)) {
    return false;
  }
  if (s.sparse) {
    const uint64_t mapBytes = static_cast<uint64_t>(mapCount) * kOffsetMapEntrySize;
    const uint64_t idBytes = static_cast<uint64_t>(mapCount) * 4;
    if (!in.Has(cursor, mapBytes + idBytes) || !budget.Spend(mapBytes + idBytes)) return false;
    s.mapOffset = cursor;
    s.mapCount = mapCount;
    s.hasMapIds = true;
    s.mapIdsOffset = cursor + mapBytes;
    s.rowCount = mapCount;
    cursor += mapBytes + idBytes;
  }
  return relationSize == 0 || ReadRelationship(in, cursor, s, budget);
}

// A WDC2/1SLC section: dense records and strings or the sparse id-range offset map, then
// id list, copy table, relationship.
bool ReadWdc2Section(const ByteReader& in, ByteReader header, const Parsed& p, Section& s,
                     bool& hasIdList, WorkBudget& budget) {
  header.Skip(12);  // 8 bytes not used, the file offset (read by the caller)
  const uint32_t recordCount = header.U32();
  const uint32_t stringSize = header.U32();
  const uint32_t copySize = header.U32();
  const uint32_t mapOffset = header.U32();
  const uint32_t idListSize = header.U32();
  const uint32_t relationSize = header.U32();
  if (header.Failed()) return false;
  uint64_t cursor = 0;
  if (!s.sparse) {
    if (!ReadDenseBlock(in, s.fileOffset, recordCount, p.recordSize, stringSize, s, cursor, budget)) {
      return false;
    }
  } else if (!ReadIdRangeMap(in, mapOffset, p.minId, p.maxId, s, cursor, budget)) {
    return false;
  }
  if (!ReadIdList(in, idListSize, s, cursor, hasIdList, budget)) return false;
  if (!ReadCopyTable(in, copySize, s, cursor, budget)) return false;
  return relationSize == 0 || ReadRelationship(in, cursor, s, budget);
}

}  // namespace

bool ParseWDC1(const uint8_t* data, uint64_t size, Parsed& out) {
  const ByteReader in(ByteView(data, size));
  if (size < kWdc1HeaderSize) return false;
  WorkBudget budget(size);
  out.version = 1;
  ByteReader header(in.Bytes(), 4);  // after the magic
  const uint32_t recordCount = header.U32();
  out.fieldCount = header.U32();
  out.recordSize = header.U32();
  const uint32_t stringSize = header.U32();
  header.Skip(8);
  out.minId = header.U32();
  out.maxId = header.U32();
  header.Skip(4);
  const uint32_t copySize = header.U32();
  out.flags = header.U16();
  out.idIndex = header.U16();
  out.totalFieldCount = header.U32();
  header.Skip(8);
  const uint32_t mapOffset = header.U32();
  const uint32_t idListSize = header.U32();
  const uint32_t fieldInfoSize = header.U32();
  const uint32_t commonSize = header.U32();
  const uint32_t palletSize = header.U32();
  const uint32_t relationSize = header.U32();
  if (header.Failed()) return false;

  out.structureOffset = kWdc1HeaderSize;
  const uint64_t structureBytes = static_cast<uint64_t>(out.totalFieldCount) * 4;
  if (!in.Has(out.structureOffset, structureBytes)) return false;

  Section s;
  s.sparse = (out.flags & 1) != 0;
  s.fileOffset = out.structureOffset + structureBytes;
  uint64_t cursor = 0;
  if (!s.sparse) {
    if (!ReadDenseBlock(in, s.fileOffset, recordCount, out.recordSize, stringSize, s, cursor, budget)) {
      return false;
    }
  } else if (!ReadIdRangeMap(in, mapOffset, out.minId, out.maxId, s, cursor, budget)) {
    return false;
  }
  if (!ReadIdList(in, idListSize, s, cursor, out.hasIdList, budget)) return false;
  if (!ReadCopyTable(in, copySize, s, cursor, budget)) return false;

  if (!in.Has(cursor, fieldInfoSize)) return false;
  out.fieldInfoOffset = cursor;
  out.fieldInfoCount = static_cast<uint32_t>(fieldInfoSize / kFieldInfoEntrySize);
  cursor += fieldInfoSize;
  if (!in.Has(cursor, palletSize)) return false;
  out.palletOffset = cursor;
  cursor += palletSize;
  out.commonOffset = cursor;
  cursor += commonSize;  // the common data size only locates the relationship block
  if (relationSize != 0 && !ReadRelationship(in, cursor, s, budget)) return false;
  out.sections.push_back(s);
  return true;
}

bool ParseWDC23(const uint8_t* data, uint64_t size, Parsed& out, int version) {
  const ByteReader in(ByteView(data, size));
  if (size < kWdc23HeaderSize) return false;
  WorkBudget budget(size);
  out.version = version;
  ByteReader header(in.Bytes(), 8);  // after the magic and the record count
  out.fieldCount = header.U32();
  out.recordSize = header.U32();
  header.Skip(12);
  out.minId = header.U32();
  out.maxId = header.U32();
  header.Skip(4);
  out.flags = header.U16();
  out.idIndex = header.U16();
  out.totalFieldCount = header.U32();
  header.Skip(8);
  const uint32_t fieldInfoSize = header.U32();
  header.Skip(4);
  const uint32_t palletSize = header.U32();
  const uint32_t sectionCount = header.U32();
  if (header.Failed()) return false;

  const uint64_t headerSize = version == 3 ? kWdc3SectionHeaderSize : kWdc2SectionHeaderSize;
  const uint64_t headersBytes = static_cast<uint64_t>(sectionCount) * headerSize;
  if (!in.Has(kWdc23HeaderSize, headersBytes)) return false;
  out.structureOffset = kWdc23HeaderSize + headersBytes;
  const uint64_t structureBytes = static_cast<uint64_t>(out.totalFieldCount) * 4;
  if (!in.Has(out.structureOffset, structureBytes)) return false;
  out.fieldInfoOffset = out.structureOffset + structureBytes;
  if (!in.Has(out.fieldInfoOffset, fieldInfoSize)) return false;
  out.fieldInfoCount = static_cast<uint32_t>(fieldInfoSize / kFieldInfoEntrySize);
  out.palletOffset = out.fieldInfoOffset + fieldInfoSize;
  if (!in.Has(out.palletOffset, palletSize)) return false;
  out.commonOffset = out.palletOffset + palletSize;

  out.sections.reserve(sectionCount);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    ByteReader sectionHeader(in.Array(kWdc23HeaderSize + i * headerSize, 1, headerSize));
    Section s;
    s.sparse = (out.flags & 1) != 0;
    s.fileOffset = sectionHeader.U32At(8);
    const bool ok = version == 3 ? ReadWdc3Section(in, sectionHeader, out, s, out.hasIdList, budget)
                                 : ReadWdc2Section(in, sectionHeader, out, s, out.hasIdList, budget);
    if (!ok) return false;
    out.sections.push_back(s);
  }
  return true;
}

}  // namespace qvt::features::db2
