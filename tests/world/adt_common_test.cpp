/*
 * Tests the WMO liquid-type table, the resolver wrapper and the chunk writer shared by the terrain
 * code.
 */
#include "world/adt_common.h"

#include <gtest/gtest.h>

#include <string>

namespace qvt::modern::adt {
namespace {

TEST(MapWmoLiquidType, Table) {
  const struct {
    uint32_t in, out;
  } cases[] = {{101, 2}, {896, 2}, {586, 4}, {121, 7}, {879, 7}, {1, 1},   {21, 21},
               {22, 5},  {0, 5},   {5000, 5}, {14, 14}, {350, 2}, {0xFFFFFFFF, 5}};
  for (const auto& c : cases) EXPECT_EQ(MapWmoLiquidType(c.in), c.out) << c.in;
}

TEST(ResolveCtx, ResolvesOnlyNonZeroIdsToNonEmptyPaths) {
  const auto fn = [](void* user, uint32_t id, std::string& path) {
    ++*static_cast<int*>(user);
    if (id == 7) path = "world\\x.blp";
    return id != 9;  // 9 "resolves" to nothing
  };
  int calls = 0;
  const ResolveCtx ctx{fn, &calls};
  std::string path = "kept";
  EXPECT_FALSE(ctx.Resolve(0, path));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ctx.Resolve(9, path));
  // The callback returns true for 8 without touching its string, yet Resolve fails and path keeps
  // "kept". So a success that leaves the string empty counts as failure, and path is not
  // overwritten.
  EXPECT_FALSE(ctx.Resolve(8, path));  // true but empty
  EXPECT_EQ(path, "kept");
  EXPECT_TRUE(ctx.Resolve(7, path));
  EXPECT_EQ(path, "world\\x.blp");
  EXPECT_FALSE(ResolveCtx{}.Resolve(7, path));
}

TEST(Out, ChunksReturnTheirTagOffsetAndZeroFillNullData) {
  Out out;
  out.u32(0x01020304);
  const uint8_t data[] = {9, 8};
  EXPECT_EQ(out.chunk(0x4D564552, data, 2), 4u);
  // Each chunk call returns the offset of its tag: 4 after the leading u32, then 4 + 8 + 2 = 14.
  // Tag and size are little-endian, and null data becomes zero bytes.
  EXPECT_EQ(out.chunk(0x4D434E4B, nullptr, 3), 14u);
  const std::vector<uint8_t> expected = {4, 3, 2, 1, 0x52, 0x45, 0x56, 0x4D, 2, 0, 0, 0, 9, 8,
                                         0x4B, 0x4E, 0x43, 0x4D, 3, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.bytes, expected);
}

}  // namespace
}  // namespace qvt::modern::adt
