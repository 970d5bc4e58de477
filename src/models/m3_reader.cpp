#include "models/m3_reader.h"

#include <algorithm>

namespace qvt::modern::assets::m3 {

using common::ByteReader;
using common::ForwardTag;

bool Reader::Open(const uint8_t* data, size_t size) {
  bytes_ = ByteView(data, size);
  entries_.clear();
  root_ = 0;
  ByteReader r(bytes_);
  // The tag MD34 is stored as the u32 0x4D443334, so its letters read "43DM".
  if (size < kHeaderSize || r.U32At(0) != ForwardTag("43DM")) return false;
  const uint64_t tableOffset = r.U32At(4);
  const uint64_t count = r.U32At(8);
  const uint32_t rootIndex = r.U32At(16);
  if (!common::FitsArray(size, tableOffset, count, kEntrySize)) return false;
  if (rootIndex >= count) return false;
  ByteReader t(r.Array(tableOffset, count, kEntrySize));
  entries_.resize(static_cast<size_t>(count));
  for (RefEntry& e : entries_) {
    e.tag = t.U32();
    e.offset = t.U32();
    e.count = t.U32();
    e.version = t.U32();
  }
  root_ = entries_[rootIndex].offset;
  return true;
}

Ref Reader::RefAt(uint64_t offset) const {
  ByteReader r(bytes_);
  if (!r.Has(offset, 8)) return {};
  return Ref{r.U32At(offset), r.U32At(offset + 4)};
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
