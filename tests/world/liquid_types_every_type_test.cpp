// Every liquid type the map names, and the values either side of each, against the legacy
// type it must give.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "world/liquid_types.h"

namespace qvt::modern::adt {
namespace {

TEST(MapWmoLiquidType, EveryNamedTypeAndItsNeighbours) {
  const struct {
    uint32_t out;
    std::vector<uint32_t> types;
  } groups[] = {
      {2, {101, 321, 324, 350, 412, 868, 890, 891, 896}},
      {4, {586}},
      {7, {121, 141, 302, 303, 397, 404, 671, 739, 859, 860, 869, 870, 873, 874, 875, 876, 877, 878, 879}},
  };
  const auto named = [&](uint32_t type) {
    for (const auto& g : groups) {
      if (std::find(g.types.begin(), g.types.end(), type) != g.types.end()) return true;
    }
    return false;
  };
  for (const auto& g : groups) {
    for (const uint32_t type : g.types) {
      EXPECT_EQ(MapWmoLiquidType(type), g.out) << type;
      // A neighbour not named itself is an ordinary type: above 21 it becomes 5.
      for (const uint32_t near : {type - 1, type + 1}) {
        if (!named(near)) {
          EXPECT_EQ(MapWmoLiquidType(near), 5u) << near;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qvt::modern::adt
