/*
 * Checks ResolveCtx::Resolve. Id 0 never reaches the callback, and path changes only when the
 * callback returns true with a non-empty path.
 */
#include "world/adt_resolver.h"

#include <gtest/gtest.h>

#include <string>

namespace qvt::modern::adt {
namespace {

TEST(ResolveCtx, ResolvesOnlyNonZeroIdsToNonEmptyPaths) {
  const auto fn = [](void* user, uint32_t id, std::string& path) {
    ++*static_cast<int*>(user);
    if (id == 7) path = "world\\x.blp";
    return id != 9;  // 9 "resolves" to nothing
  };
  int calls = 0;
  const ResolveCtx ctx{fn, &calls};
  std::string path = "kept";
  // Id 0 fails before the callback runs, so calls stays 0.
  EXPECT_FALSE(ctx.Resolve(0, path));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ctx.Resolve(9, path));
  // The callback returns true without setting a path, yet path keeps "kept", so the callback does
  // not write into the caller's string.
  EXPECT_FALSE(ctx.Resolve(8, path));  // true but empty
  EXPECT_EQ(path, "kept");
  EXPECT_TRUE(ctx.Resolve(7, path));
  EXPECT_EQ(path, "world\\x.blp");
  // A default context has no callback, so even id 7 fails.
  EXPECT_FALSE(ResolveCtx{}.Resolve(7, path));
}

}  // namespace
}  // namespace qvt::modern::adt
