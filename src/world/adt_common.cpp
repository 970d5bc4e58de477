/*
 * Implements the terrain writer's little-endian appends through ByteWriter, and the liquid-type
 * map, which checks the water list first, then 586, then the magma list, and only then the legacy
 * range 1 to 21.
 */
#include "world/adt_common.h"

#include <algorithm>
#include <iterator>

#include "formats/byte_writer.h"

namespace qvt::modern::adt {

using assets::common::ByteWriter;

void Out::u32(uint32_t value) { ByteWriter(bytes).U32(value); }

size_t Out::chunk(uint32_t tag, const void* data, uint32_t size) {
  ByteWriter w(bytes);
  const size_t at = w.Size();
  w.Tag(tag);
  w.U32(size);
  // A null `data` still writes `size` bytes, all zero.
  if (data != nullptr) {
    w.Append(data, size);
  } else {
    w.Zeros(size);
  }
  return at;
}

namespace {

constexpr uint32_t kToWater[] = {101, 321, 324, 350, 412, 868, 890, 891, 896};
constexpr uint32_t kToMagma[] = {121, 141, 302, 303, 397, 404, 671, 739, 859, 860,
                                 869, 870, 873, 874, 875, 876, 877, 878, 879};

bool Listed(const uint32_t* begin, const uint32_t* end, uint32_t type) {
  return std::find(begin, end, type) != end;
}

}  // namespace

uint32_t MapWmoLiquidType(uint32_t type) {
  if (Listed(std::begin(kToWater), std::end(kToWater), type)) return 2;
  if (type == 586) return 4;
  if (Listed(std::begin(kToMagma), std::end(kToMagma), type)) return 7;
  // Types 0, 22 and above that no list names fall through to 5; for example, 22 maps to 5.
  if (type >= 1 && type <= 21) return type;
  return 5;
}

}  // namespace qvt::modern::adt
