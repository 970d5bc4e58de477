/*
 * A table test of MapWmoLiquidType: named types give 2, 4 or 7, ids 1, 14 and 21 come back
 * unchanged, and 0, 22 and larger ids give 5.
 */
#include "world/liquid_types.h"

#include <gtest/gtest.h>

namespace qvt::modern::adt {
namespace {

TEST(MapWmoLiquidType, Table) {
  const struct {
    uint32_t in, out;
  } cases[] = {{101, 2}, {896, 2}, {586, 4}, {121, 7}, {879, 7}, {1, 1},   {21, 21},
               {22, 5},  {0, 5},   {5000, 5}, {14, 14}, {350, 2}, {0xFFFFFFFF, 5}};
  for (const auto& c : cases) EXPECT_EQ(MapWmoLiquidType(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qvt::modern::adt
