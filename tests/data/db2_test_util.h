/*
 * Helpers for the client-table tests. Decode runs the decoder over a byte vector. Slot and Text
 * read little-endian values and strings out of a decoded table, and PutU32 patches a file in
 * place. Consistent states the invariants that every successful decode must meet.
 */
#pragma once
// Small helpers shared by the client-table tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/db2_decoder.h"
#include "fixtures/db2_writer.h"

namespace qvt::test::db2 {

using features::db2::DB2Decoded;
using Bytes = std::vector<uint8_t>;

inline constexpr fixtures::db2::Layout kAllLayouts[] = {
    fixtures::db2::Layout::WDC1, fixtures::db2::Layout::WDC2, fixtures::db2::Layout::SLC1,
    fixtures::db2::Layout::WDC3};

inline const char* LayoutName(fixtures::db2::Layout layout) {
  switch (layout) {
    case fixtures::db2::Layout::WDC1: return "WDC1";
    case fixtures::db2::Layout::WDC2: return "WDC2";
    case fixtures::db2::Layout::SLC1: return "1SLC";
    case fixtures::db2::Layout::WDC3: return "WDC3";
  }
  return "?";
}

// An empty column list becomes a null pointer with a count of 0.
inline bool Decode(const Bytes& file, DB2Decoded& out, const std::vector<uint32_t>& columns = {}) {
  return features::db2::DecodeDB2(file.data(), static_cast<uint32_t>(file.size()), out,
                                  columns.empty() ? nullptr : columns.data(),
                                  static_cast<uint32_t>(columns.size()));
}

inline uint64_t ReadLE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  // Walks from the last byte down, so p[n-1] ends up most significant. For example, bytes 04 03 02
  // 01 with n=4 give 0x01020304.
  for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// The n-byte little-endian value at `offset` of decoded record `row`.
inline uint64_t Slot(const DB2Decoded& d, size_t row, size_t offset, size_t n = 4) {
  // No bounds check: row must be below ids.size(), and offset+n must fit within recordSize.
  return ReadLE(d.records.data() + row * d.recordSize + offset, n);
}

// The zero-terminated text at `offset` of the string block ("" beyond it).
inline std::string Text(const DB2Decoded& d, uint32_t offset) {
  if (offset >= d.strings.size()) return "";
  const char* start = reinterpret_cast<const char*>(d.strings.data()) + offset;
  // strnlen is capped at the bytes left in the block, so text with no terminator is cut at the
  // block end.
  return std::string(start, strnlen(start, d.strings.size() - offset));
}

inline void PutU32(Bytes& file, size_t offset, uint32_t value) {
  // No bounds check: offset+4 must not exceed the file size.
  for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What a successful decode must always satisfy, whatever the input.
inline bool Consistent(const DB2Decoded& d) {
  // A decoded table must have a record large enough for the id slot, at least one row, and a
  // string block of at least one byte.
  if (d.recordSize < 4 || d.ids.empty() || d.strings.empty()) return false;
  if (d.records.size() != d.ids.size() * d.recordSize) return false;
  for (size_t i = 0; i < d.ids.size(); ++i) {
    // Slot 0 of each record must repeat that row's id, read as 32 bits and compared signed.
    if (static_cast<int32_t>(Slot(d, i, 0)) != d.ids[i]) return false;
  }
  return true;
}

}  // namespace qvt::test::db2
