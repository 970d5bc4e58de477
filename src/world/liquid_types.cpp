/*
 * Maps a liquid type by linear search of two fixed lists and one single id, passes 1 to 21
 * through, and sends the rest to 5.
 */
#include "world/liquid_types.h"

#include <algorithm>
#include <iterator>

namespace qvt::modern::adt {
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
  // For example, 14 comes back as 14 and 22 as 5.
  if (type >= 1 && type <= 21) return type;
  return 5;
}

}  // namespace qvt::modern::adt
