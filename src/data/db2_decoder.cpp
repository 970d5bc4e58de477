/*
 * Decodes a WDC1, WDC2, 1SLC or WDC3 table into rows of one fixed record size, each starting with
 * its id as a u32. DecodeDB2 resets the output, lets the header parser for the magic fill Parsed,
 * and builds the FieldPlan. CollectStrings then joins the sections' string tables and sets each
 * section's stringBase. RowDecoder decodes every section's rows in order, then appends the copy
 * rows. The order matters: rebasing string offsets needs stringBase, and copies are looked up
 * among rows already decoded.
 */
#include "data/db2_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "formats/chunk_reader.h"
#include "data/db2_field_plan.h"
#include "data/db2_layout.h"

namespace qvt::features::db2 {
namespace {

using modern::assets::common::Fits;
using modern::assets::common::ForwardTag;
using modern::assets::common::LoadU16LE;
using modern::assets::common::LoadU32LE;

constexpr uint32_t kMagicWdc1 = ForwardTag("WDC1");
constexpr uint32_t kMagicWdc2 = ForwardTag("WDC2");
constexpr uint32_t kMagic1slc = ForwardTag("1SLC");
constexpr uint32_t kMagicWdc3 = ForwardTag("WDC3");
static_assert(kMagicWdc1 == 0x31434457 && kMagic1slc == 0x434C5331);

// FieldMeta::kind holds the enum as a u32, so switch cases and range tests compare against this
// value.
constexpr uint32_t Kind(FieldStorage storage) { return static_cast<uint32_t>(storage); }

// The little-endian value of the n (at most 8) bytes at p. The common widths are fixed-size
// copies, which compile to single loads.
template <uint32_t N>
inline uint64_t LoadFixedLE(const uint8_t* p) {
  // Copying through a local array avoids an unaligned read. The loop folds from the highest byte
  // down, so bytes 0x34 0x12 give 0x1234.
  uint8_t b[N];
  std::memcpy(b, p, N);
  uint64_t value = 0;
  for (int i = N - 1; i >= 0; --i) value = value << 8 | b[i];
  return value;
}

// ReadBits can ask for 3, 5, 6 or 7 bytes, which take the byte loop; n = 0 yields 0.
inline uint64_t LoadLE(const uint8_t* p, uint32_t n) {
  switch (n) {
    case 1: return p[0];
    case 2: return LoadFixedLE<2>(p);
    case 4: return LoadFixedLE<4>(p);
    case 8: return LoadFixedLE<8>(p);
    default: {
      uint64_t value = 0;
      for (uint32_t i = n; i-- > 0;) value = value << 8 | p[i];
      return value;
    }
  }
}

// Writes the low N bytes lowest first through a local buffer, so the target needs no alignment.
template <uint32_t N>
inline void StoreFixedLE(uint8_t* p, uint64_t value) {
  uint8_t b[N];
  for (uint32_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  std::memcpy(p, b, N);
}

// Writes the low `width` (1, 2, 4 or 8) bytes of value, little-endian.
inline void StoreLE(uint8_t* p, uint64_t value, uint32_t width) {
  // Every width other than 1, 2 or 4 takes the 8-byte path.
  switch (width) {
    case 1: p[0] = static_cast<uint8_t>(value); return;
    case 2: StoreFixedLE<2>(p, value); return;
    case 4: StoreFixedLE<4>(p, value); return;
    default: StoreFixedLE<8>(p, value); return;
  }
}

// A field's bits: n = min(8, ...) bytes from the record at bitOffset / 8, shifted down by
// bitOffset % 8 and cut to bitSize bits. The caller has checked the read extent.
inline uint64_t ReadBits(const uint8_t* record, uint32_t bitOffset, uint32_t bitSize) {
  if (bitSize == 0) return 0;
  // Example: bitOffset 13 and bitSize 5 give shift 5 and (5 + 5 + 7) / 8 = 2 bytes, loaded from
  // byte 1, shifted right by 5 and masked to 0x1F.
  const uint32_t shift = bitOffset % 8;
  const uint32_t bytes = std::min<uint32_t>(8, (shift + bitSize + 7) / 8);
  uint64_t value = LoadLE(record + bitOffset / 8, bytes) >> shift;
  // At 64 bits the mask would need a shift by 64, so the value is kept whole.
  if (bitSize < 64) value &= (uint64_t{1} << bitSize) - 1;
  return value;
}

// Absolute offset of the index-th group of `entries` u32 values of a pallet run, when the
// whole group lies inside the data. entries is at most the decoded record size.
inline bool PalletEntry(uint64_t size, uint64_t run, uint64_t index, uint64_t entries,
                        uint64_t& offset) {
  if (index > size) return false;  // keeps index * entries * 4 far from wrapping
  offset = run + 4 * index * entries;
  // Fits accepts the group only if all 4 * entries bytes from offset lie within size.
  return Fits(size, offset, 4 * entries);
}

// The whole file; every offset in Parsed counts from data.
struct Input {
  const uint8_t* data;
  uint64_t size;
};

// Decodes the rows of every section, then the copies, into `out`.
class RowDecoder {
 public:
  RowDecoder(Input in, const Parsed& parsed, const FieldPlan& plan, DB2Decoded& out,
             const uint32_t* stringColumns, uint32_t stringColumnCount)
      : in_(in), parsed_(parsed), plan_(plan), out_(out) {
    // Only fields that are not skipped and whose kind is at most BitpackedIndexedArray are decoded
    // per row. This relies on the enum's order.
    for (const FieldMeta& f : plan.fields) {
      if (!f.skip && f.kind <= Kind(FieldStorage::BitpackedIndexedArray)) active_.push_back(&f);
    }
    if (stringColumns != nullptr) {
      // Sorting and deduplicating mean a column given twice is rebased once; otherwise stringBase
      // would be added to it twice.
      std::vector<uint32_t> columns(stringColumns, stringColumns + stringColumnCount);
      std::sort(columns.begin(), columns.end());
      columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
      for (uint32_t c : columns) {
        // A slot narrower than 4 bytes cannot hold a string offset; rewriting 4 bytes there
        // would clobber its neighbours or run past the record.
        if (c < plan.fields.size() && !plan.fields[c].skip && plan.fields[c].width >= 4) {
          stringSlots_.push_back(&plan.fields[c]);
        }
      }
    }
    // Offsets need rebasing when several sections share the joined string block or when stored
    // offsets are relative to the field (version 2 and up). One section below version 2 has
    // stringBase 0 and already indexes the block.
    rebaseStrings_ = !stringSlots_.empty() && (parsed.sections.size() >= 2 || parsed.version >= 2);
  }

  bool DecodeSections() {
    const uint64_t recordSize = plan_.recordSize;
    uint64_t rows = 0;
    for (const Section& s : parsed_.sections) rows += s.rowCount;
    // The output bound: decoded records plus strings may not exceed the input size times
    // kMaxBytesPerInputByte.
    const uint64_t budget = in_.size * kMaxBytesPerInputByte;
    // Row indexes are u32 from here on (the id-to-row maps, DB2File::rowCount).
    if (rows > UINT32_MAX) return false;
    // The division keeps rows * recordSize from overflowing. The zero fill leaves fields that are
    // not decoded as 0.
    if (out_.strings.size() > budget || rows > (budget - out_.strings.size()) / recordSize) return false;
    out_.records.assign(rows * recordSize, 0);
    out_.ids.reserve(rows);
    row_ = 0;
    for (const Section& s : parsed_.sections) {
      if (s.rowCount != 0 && !DecodeSection(s)) return false;
    }
    return true;
  }

  // Copy entries are pairs of u32 values (new id, source id), 8 bytes each.
  bool AppendCopies() {
    uint64_t entries = 0;
    for (const Section& s : parsed_.sections) entries += s.copyCount;
    if (entries == 0) return true;
    // Source ids are looked up among the decoded rows only; with repeated ids the later row
    // is the source.
    std::vector<std::pair<int32_t, uint32_t>> byId(out_.ids.size());
    for (uint32_t i = 0; i < out_.ids.size(); ++i) byId[i] = {out_.ids[i], i};
    // Sorted by id and then by row. upper_bound with UINT32_MAX lands past the last pair of
    // sourceId, so it - 1 is that id's highest row. Example: ids 5, 7, 5 sort to (5,0), (5,2),
    // (7,1), and source 5 resolves to row 2. Entries whose source is absent are dropped.
    std::sort(byId.begin(), byId.end());
    std::vector<std::pair<int32_t, uint32_t>> copies;  // new id, source row
    for (const Section& s : parsed_.sections) {
      for (uint32_t k = 0; k < s.copyCount; ++k) {
        const uint8_t* entry = in_.data + s.copyOffset + 8ull * k;
        const auto newId = static_cast<int32_t>(LoadU32LE(entry));
        const auto sourceId = static_cast<int32_t>(LoadU32LE(entry + 4));
        auto it = std::upper_bound(byId.begin(), byId.end(),
                                   std::pair<int32_t, uint32_t>{sourceId, UINT32_MAX});
        if (it == byId.begin() || (it - 1)->first != sourceId) continue;
        copies.emplace_back(newId, (it - 1)->second);
      }
    }
    const uint64_t recordSize = plan_.recordSize;
    const uint64_t total = out_.ids.size() + copies.size();
    const uint64_t budget = in_.size * kMaxBytesPerInputByte;
    // DecodeSections already ensured strings fit the budget, so the subtraction cannot wrap.
    if (total > UINT32_MAX || total > (budget - out_.strings.size()) / recordSize) return false;
    const size_t first = out_.records.size();
    // The copy list is gathered before this resize, so sources are only original rows and stay at
    // their indexes.
    out_.records.resize(total * recordSize);
    for (size_t k = 0; k < copies.size(); ++k) {
      uint8_t* record = out_.records.data() + first + k * recordSize;
      std::memcpy(record, out_.records.data() + copies[k].second * recordSize, recordSize);
      // The copy's first 4 bytes hold the row id, so the new id replaces the source's.
      StoreLE(record, static_cast<uint32_t>(copies[k].first), 4);
      out_.ids.push_back(copies[k].first);
    }
    return true;
  }

 private:
  bool DecodeSection(const Section& s) {
    std::vector<uint32_t> foreign;
    // A relation entry is a u32 value followed by a u32 row index within the section. Indexes
    // outside the section are ignored, a repeated index keeps the later value, and rows without an
    // entry get 0.
    if (out_.hasRelationship && s.relationCount != 0) {
      foreign.assign(s.rowCount, 0);
      for (uint32_t k = 0; k < s.relationCount; ++k) {
        const uint8_t* entry = in_.data + s.relationOffset + 8ull * k;
        const uint32_t index = LoadU32LE(entry + 4);
        if (index < s.rowCount) foreign[index] = LoadU32LE(entry);
      }
    }
    // Sparse sections are never rebased.
    const bool rebase = rebaseStrings_ && !s.sparse;
    uint64_t mapPosition = 0;  // WDC1/WDC2 sparse: the next offset map entry to look at
    for (uint32_t j = 0; j < s.rowCount; ++j) {
      uint64_t recordOffset = 0;
      int32_t id = 0;
      if (s.sparse) {
        uint64_t entry = 0;
        if (s.hasMapIds) {
          // With a map id list, map entry j (6 bytes: u32 offset, u16 size) belongs to row j, and
          // its id comes from the parallel list.
          entry = s.mapOffset + 6ull * j;
          id = static_cast<int32_t>(LoadU32LE(in_.data + s.mapIdsOffset + 4ull * j));
        } else {
          // Absent entries are skipped, but the ids keep counting through them.
          while (mapPosition < s.mapCount) {
            entry = s.mapOffset + 6 * mapPosition;
            if (LoadU32LE(in_.data + entry) != 0 && LoadU16LE(in_.data + entry + 4) != 0) break;
            ++mapPosition;
          }
          // The map ran out before this section's rows did.
          if (mapPosition >= s.mapCount) return false;
          // The id is minId plus the entry's position, including skipped entries. Example: minId
          // 100 with entries 0 and 1 empty gives 102 for entry 2, and the scan resumes at 3.
          id = static_cast<int32_t>(parsed_.minId + static_cast<uint32_t>(mapPosition));
          ++mapPosition;
        }
        recordOffset = LoadU32LE(in_.data + entry);
        // The record's declared extent must lie in the file. Fields are later checked against the
        // bytes left to the end of the file.
        if (!Fits(in_.size, recordOffset, LoadU16LE(in_.data + entry + 4))) return false;
      } else {
        recordOffset = s.recordsOffset + static_cast<uint64_t>(j) * parsed_.recordSize;
        const uint8_t* record = in_.data + recordOffset;
        // The id comes from the section's id list when it covers row j, else from the id field,
        // else the row's index within the section.
        if (j < s.idCount) {
          id = static_cast<int32_t>(LoadU32LE(in_.data + s.idListOffset + 4ull * j));
        } else if (parsed_.idIndex < plan_.fields.size()) {
          uint32_t value = 0;
          if (!ReadIdField(plan_.fields[parsed_.idIndex], record, in_.size - recordOffset, value)) {
            return false;
          }
          id = static_cast<int32_t>(value);
        } else {
          id = static_cast<int32_t>(j);
        }
      }
      if (!DecodeRow(s, j, recordOffset, id, foreign, rebase)) return false;
    }
    return true;
  }

  bool ReadIdField(const FieldMeta& f, const uint8_t* record, uint64_t available, uint32_t& id) const {
    // Array kinds beyond BitpackedIndexed and common data give id 0 rather than failing.
    if (f.kind > Kind(FieldStorage::BitpackedIndexed) || f.kind == Kind(FieldStorage::CommonData)) {
      id = 0;
      return true;
    }
    if (f.idReadExtent > available) return false;
    if (f.kind == Kind(FieldStorage::None)) {
      // idReadExtent counts bytes from the record start, so this reads the field from its first
      // byte up to that extent.
      const auto bytes = static_cast<uint32_t>(f.idReadExtent - f.bitOffset / 8);
      id = static_cast<uint32_t>(LoadLE(record + f.bitOffset / 8, bytes));
      return true;
    }
    const uint64_t bits = ReadBits(record, f.bitOffset, f.bitSize);
    if (f.kind == Kind(FieldStorage::Bitpacked)) {
      id = static_cast<uint32_t>(bits);
      return true;
    }
    uint64_t offset = 0;
    // A group of one pallet entry: the id is that u32.
    if (!PalletEntry(in_.size, f.palletRun, bits, 1, offset)) return false;
    id = LoadU32LE(in_.data + offset);
    return true;
  }

  bool DecodeRow(const Section& s, uint32_t j, uint64_t recordOffset, int32_t id,
                 const std::vector<uint32_t>& foreign, bool rebase) {
    const uint8_t* record = in_.data + recordOffset;
    const uint64_t available = in_.size - recordOffset;
    // row_ counts across sections, so rows land one after another in section order.
    uint8_t* out = out_.records.data() + row_ * plan_.recordSize;
    StoreLE(out, static_cast<uint32_t>(id), 4);
    for (const FieldMeta* f : active_) {
      if (!DecodeField(*f, record, available, id, out + f->outOffset)) return false;
    }
    if (out_.hasRelationship) StoreLE(out + plan_.relationOffset, foreign.empty() ? 0 : foreign[j], 4);
    // Rebasing runs after the fields are written, because it reads the decoded offset from the
    // slot.
    if (rebase) {
      for (const FieldMeta* f : stringSlots_) {
        uint8_t* slot = out + f->outOffset;
        uint32_t value = LoadU32LE(slot);
        // Zero stays zero, as a row without a string.
        if (value == 0) continue;
        if (parsed_.version >= 2) {
          // Stored offsets count from the field's own position in the file; make them count
          // from the start of the section's string table (mod 2^32, as stored).
          const uint64_t fieldPosition =
              s.fileOffset + static_cast<uint64_t>(j) * parsed_.recordSize + f->bitOffset / 8;
          // Example: stored 50 in a field at file position 1000, with the string table at 800,
          // becomes 250 from the table's start and then gains stringBase.
          value += static_cast<uint32_t>(fieldPosition - s.stringOffset);
        }
        value += s.stringBase;
        StoreLE(slot, value, 4);
      }
    }
    out_.ids.push_back(id);
    ++row_;
    return true;
  }

  bool DecodeField(const FieldMeta& f, const uint8_t* record, uint64_t available, int32_t id,
                   uint8_t* slot) const {
    // readExtent is measured against the bytes from the record to the end of the file, not the
    // record's declared size.
    if (f.readExtent > available) return false;
    switch (f.kind) {
      case Kind(FieldStorage::None): {
        const uint8_t* source = record + f.bitOffset / 8;
        // Each of count elements sits at a sourceElementSize stride, at most 8 bytes of each are
        // read, and each is written at width.
        const uint32_t bytes = std::min<uint32_t>(f.sourceElementSize, 8);
        for (uint32_t i = 0; i < f.count; ++i) {
          const uint64_t value = LoadLE(source + static_cast<uint64_t>(i) * f.sourceElementSize, bytes);
          StoreLE(slot + i * f.width, value, f.width);
        }
        return true;
      }
      case Kind(FieldStorage::Bitpacked): {
        uint64_t value = ReadBits(record, f.bitOffset, f.bitSize);
        // Sign extension for 1 to 31 bits. Example: 3 bits holding 0b101 become 0xFFFFFFFD (-3) in
        // the low 4 bytes.
        if (f.isSigned && f.bitSize >= 1 && f.bitSize <= 31 && ((value >> (f.bitSize - 1)) & 1) != 0) {
          value |= ~uint64_t{0} << f.bitSize;
        }
        StoreLE(slot, static_cast<uint32_t>(value), std::min<uint32_t>(f.width, 4));
        return true;
      }
      case Kind(FieldStorage::CommonData): {
        // Common data reads no record bytes: the value set for this id, else the field's default.
        auto it = f.common.find(static_cast<uint32_t>(id));
        StoreLE(slot, it != f.common.end() ? it->second : f.commonDefault, std::min<uint32_t>(f.width, 4));
        return true;
      }
      case Kind(FieldStorage::BitpackedIndexed):
      case Kind(FieldStorage::BitpackedIndexedArray): {
        // The packed index selects a group of count u32 values in the field's pallet run, stored
        // at width each.
        const uint64_t index = ReadBits(record, f.bitOffset, f.bitSize);
        uint64_t offset = 0;
        if (!PalletEntry(in_.size, f.palletRun, index, f.count, offset)) return false;
        for (uint32_t i = 0; i < f.count; ++i) {
          const uint32_t value = LoadU32LE(in_.data + offset + 4ull * i);
          StoreLE(slot + i * f.width, value, std::min<uint32_t>(f.width, 4));
        }
        return true;
      }
      default:
        // Any other kind leaves the slot as the zero fill left it.
        return true;
    }
  }

  Input in_;
  const Parsed& parsed_;
  const FieldPlan& plan_;
  DB2Decoded& out_;
  std::vector<const FieldMeta*> active_;
  std::vector<const FieldMeta*> stringSlots_;
  bool rebaseStrings_ = false;
  uint64_t row_ = 0;
};

bool ParseAny(const uint8_t* data, uint64_t size, Parsed& parsed) {
  // The caller guarantees at least 4 bytes. WDC2 and 1SLC share the version-2 parser, and an
  // unknown magic fails.
  switch (LoadU32LE(data)) {
    case kMagicWdc1: return ParseWDC1(data, size, parsed);
    case kMagicWdc2:
    case kMagic1slc: return ParseWDC23(data, size, parsed, 2);
    case kMagicWdc3: return ParseWDC23(data, size, parsed, 3);
    default: return false;
  }
}

// Each section's string table, back to back; a single zero byte when there are none.
bool CollectStrings(const uint8_t* data, uint64_t size, Parsed& parsed, std::vector<uint8_t>& strings) {
  // stringBase is the block size before each section. Example: tables of 10, 0 and 5 bytes give
  // bases 0, 10 and 10.
  uint64_t total = 0;
  for (const Section& s : parsed.sections) total += s.stringSize;
  // Offsets into the block are u32, and the block counts against the output bound.
  if (total >= UINT32_MAX || total > size * kMaxBytesPerInputByte) return false;
  strings.reserve(total == 0 ? 1 : total);
  for (Section& s : parsed.sections) {
    s.stringBase = static_cast<uint32_t>(strings.size());
    if (s.stringSize != 0) {
      strings.insert(strings.end(), data + s.stringOffset, data + s.stringOffset + s.stringSize);
    }
  }
  // A lone zero byte keeps the block from ever being empty.
  if (strings.empty()) strings.push_back(0);
  return true;
}

}  // namespace

bool DecodeDB2(const uint8_t* data, uint32_t size, DB2Decoded& out, const uint32_t* stringColumns,
               uint32_t stringColumnCount) {
  // Reset first; on failure out may still hold partly decoded data.
  out = DB2Decoded{};
  if (data == nullptr || size < 4) return false;
  Parsed parsed;
  if (!ParseAny(data, size, parsed)) return false;
  // Any section with relations gives every row a relation slot, which the plan must lay out.
  for (const Section& s : parsed.sections) out.hasRelationship |= s.relationCount != 0;
  FieldPlan plan;
  if (!BuildFieldPlan(data, size, parsed, out.hasRelationship, plan)) return false;
  out.recordSize = plan.recordSize;
  if (!CollectStrings(data, size, parsed, out.strings)) return false;
  RowDecoder rows(Input{data, size}, parsed, plan, out, stringColumns, stringColumnCount);
  if (!rows.DecodeSections() || !rows.AppendCopies()) return false;
  // A table that decodes to no rows counts as a failure.
  return !out.ids.empty();
}

}  // namespace qvt::features::db2
