// DecodeDB2 on arbitrary bytes: it must never read outside its input, never allocate from an
// unchecked size, and every table it accepts must be self-consistent.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "data/db2_decoder.h"

namespace {

// The path tables name these; listing a column the table lacks is harmless.
constexpr uint32_t kStringColumns[] = {0, 1, 2};

bool Consistent(const qvt::features::db2::DB2Decoded& d) {
  if (d.recordSize < 4 || d.ids.empty() || d.strings.empty()) return false;
  if (d.records.size() != d.ids.size() * d.recordSize) return false;
  for (size_t i = 0; i < d.ids.size(); ++i) {
    int32_t id;
    std::memcpy(&id, d.records.data() + i * d.recordSize, 4);
    if (id != d.ids[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  qvt::features::db2::DB2Decoded out;
  if (qvt::features::db2::DecodeDB2(data, static_cast<uint32_t>(size), out, kStringColumns,
                                    static_cast<uint32_t>(std::size(kStringColumns))) &&
      !Consistent(out)) {
    __builtin_trap();
  }
  return 0;
}
