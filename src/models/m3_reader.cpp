/*
 * Opens the MD34 container and answers look-ups into it. Open checks the header and copies the
 * reference table. Every later look-up reads through bounded ByteReader cursors over the same
 * bytes, so Open must succeed first. A failed Open leaves the table empty, so Entry then finds
 * nothing and kEmpty look-ups give empty views.
 */
#include "models/m3_reader.h"

#include <algorithm>

#include "formats/m3_layout.h"

namespace qvt::modern::assets::m3 {

using common::ByteReader;
using common::ForwardTag;

namespace {
namespace header = structure::m3::header;
namespace table_entry = structure::m3::table_entry;
namespace ref = structure::m3::ref;
}  // namespace

bool Reader::Open(const uint8_t* data, size_t size) {
  // State is reset before any check, so a failed Open never keeps an earlier file's table or root.
  bytes_ = ByteView(data, size);
  entries_.clear();
  root_ = 0;
  ByteReader r(bytes_);
  // The tag MD34 is stored as the u32 0x4D443334, so its letters read "43DM".
  if (size < header::kSize || r.U32At(header::kTag) != ForwardTag("43DM")) return false;
  const uint64_t tableOffset = r.U32At(header::kTableOffset);
  const uint64_t count = r.U32At(header::kTableCount);
  const uint32_t rootIndex = r.U32At(header::kRootIndex);
  // Entries are copied only once the whole table lies inside the file, which keeps the per-entry
  // reads below in bounds.
  if (!common::FitsArray(size, tableOffset, count, table_entry::kSize)) return false;
  // This also refuses an empty table, since no index is below 0, and so guarantees
  // entries_[rootIndex] below exists.
  if (rootIndex >= count) return false;
  ByteReader t(r.Array(tableOffset, count, table_entry::kSize));
  entries_.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint64_t at = i * table_entry::kSize;
    RefEntry& e = entries_[i];
    e.tag = t.U32At(at + table_entry::kTag);
    e.offset = t.U32At(at + table_entry::kOffset);
    e.count = t.U32At(at + table_entry::kCount);
    e.version = t.U32At(at + table_entry::kVersion);
  }
  root_ = entries_[rootIndex].offset;
  return true;
}

Ref Reader::RefAt(uint64_t offset) const {
  ByteReader r(bytes_);
  // A reference cut off by the end of the file reads as count 0, which Array and String treat as
  // empty.
  if (!r.Has(offset, ref::kUsedSize)) return {};
  return Ref{r.U32At(offset + ref::kCount), r.U32At(offset + ref::kIndex)};
}

const RefEntry* Reader::Entry(uint32_t index) const {
  return index < entries_.size() ? &entries_[index] : nullptr;
}

bool Reader::Resolve(uint32_t index, BadIndex rule, uint64_t& offset) const {
  if (const RefEntry* e = Entry(index)) {
    offset = e->offset;
    return true;
  }
  offset = 0;
  return rule == BadIndex::kOffsetZero;
}

ByteView Reader::Array(Ref ref, uint64_t elementSize, BadIndex rule) const {
  uint64_t offset = 0;
  // A count of 0 returns empty before the index is resolved, so even kOffsetZero yields no view
  // then.
  if (ref.count == 0 || !Resolve(ref.index, rule, offset)) return {};
  return ByteReader(bytes_).Array(offset, ref.count, elementSize);
}

std::string Reader::String(Ref ref) const {
  // A name is never read from offset 0 of the file: an index outside the table gives an
  // empty string under either rule.
  const ByteView chars = Array(ref, 1, BadIndex::kEmpty);
  const auto end = std::find(chars.begin(), chars.end(), uint8_t{0});
  return std::string(chars.begin(), end);
}

}  // namespace qvt::modern::assets::m3
