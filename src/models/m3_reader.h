#pragma once
// The MD34 container of M3 files: a 24-byte header, a table of 16-byte references (tag,
// offset, element count, version) and records that name arrays through 12-byte references
// (count, table index, flags). Both the model reader and the animation library read
// through it; they differ only in what a table index outside the table means, so the rule
// is an explicit argument of every look-up.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/byte_reader.h"

namespace qvt::modern::assets::m3 {

using common::ByteView;

// What a reference whose table index is not below the table's entry count names.
enum class BadIndex {
  kEmpty,       // the model reader: an empty array
  kOffsetZero,  // the animation library: the array starts at offset 0 of the file
};

struct RefEntry {
  uint32_t tag = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
  uint32_t version = 0;
};

// A 12-byte reference inside a record; the flags are never used.
struct Ref {
  uint32_t count = 0;
  uint32_t index = 0;
};

class Reader {
 public:
  // Tests the header ("43DM", the table inside the file, the root index inside the table)
  // and copies the table. The bytes must outlive the reader.
  bool Open(const uint8_t* data, size_t size);

  ByteView Bytes() const { return bytes_; }
  uint64_t Size() const { return bytes_.size(); }
  const std::vector<RefEntry>& Entries() const { return entries_; }
  uint64_t Root() const { return root_; }

  // A bounded cursor over the whole file for reads at absolute offsets.
  common::ByteReader At() const { return common::ByteReader(bytes_); }
  // The reference stored at `offset` (zeros when it does not lie inside the file).
  Ref RefAt(uint64_t offset) const;
  // The table entry of `index`, or null when the index is outside the table.
  const RefEntry* Entry(uint32_t index) const;
  // Where the array of `index` starts: false for kEmpty when the index is outside the
  // table, offset 0 for kOffsetZero.
  bool Resolve(uint32_t index, BadIndex rule, uint64_t& offset) const;
  // The `ref.count` elements of `elementSize` bytes the reference names, or an empty view
  // when the index does not resolve or the array does not lie wholly inside the file.
  ByteView Array(Ref ref, uint64_t elementSize, BadIndex rule) const;
  // The string of a string reference: the bytes up to the first NUL among the first
  // `count`; empty when the count is 0, the index is outside the table or the bytes do not
  // lie inside the file.
  std::string String(Ref ref) const;

 private:
  ByteView bytes_;
  std::vector<RefEntry> entries_;
  uint64_t root_ = 0;
};

}  // namespace qvt::modern::assets::m3
