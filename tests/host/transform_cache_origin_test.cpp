// Results remembered with their origin: a drop removes what was built from a changed name
// under any key, and a result whose build began before a drop is not remembered.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/transform_cache.h"

namespace qvt::host {
namespace {

using Keys = std::vector<std::string>;

SharedBytes Filled(size_t size) { return std::make_shared<const Bytes>(size, uint8_t{0x5A}); }

bool IsTileRoot(std::string_view name, const void*) { return name == "Maps\\T_1_2.adt"; }
bool MatchesNothing(std::string_view, const void*) { return false; }

TEST(TransformCacheOrigin, ADropTakesTheEntriesBuiltUnderTheChangedNameWhateverTheirKey) {
  TransformCache cache(1000, 100);
  profile::OpenTrace trace{};
  const ProductOrigin tile{"Maps\\T_1_2.adt", cache.Generation()};
  ASSERT_TRUE(cache.Remember("Maps\\T_1_2.adt", Filled(10), trace, &tile));
  ASSERT_TRUE(cache.Remember("Alias\\Of\\Tile.adt", Filled(10), trace, &tile));
  ASSERT_TRUE(cache.Remember("Other.adt", Filled(10), trace));

  std::string source;
  ASSERT_NE(cache.Find("ALIAS/of/tile.ADT", trace, &source), nullptr);
  EXPECT_EQ(source, "Maps\\T_1_2.adt");
  ASSERT_NE(cache.Find("other.adt", trace, &source), nullptr);
  EXPECT_EQ(source, "Other.adt");  // stored without an origin: its own name

  EXPECT_EQ(cache.DropMatching(&IsTileRoot, nullptr), 2u);
  EXPECT_EQ(cache.KeysInLruOrder(), Keys{"Other.adt"});
  EXPECT_EQ(cache.ReadUsage().bytes, 10u);
}

TEST(TransformCacheOrigin, AResultWhoseBuildBeganBeforeADropIsNotRemembered) {
  TransformCache cache(1000, 100);
  profile::OpenTrace trace{};
  const ProductOrigin before{"a.m2", cache.Generation()};
  // Any drop counts, also one that removed nothing: the cache cannot tell what the build read.
  EXPECT_EQ(cache.DropMatching(&MatchesNothing, nullptr), 0u);
  EXPECT_FALSE(cache.Remember("a.m2", Filled(10), trace, &before));
  EXPECT_EQ(trace.xcacheStores, 0u);
  EXPECT_TRUE(cache.KeysInLruOrder().empty());

  const ProductOrigin after{"a.m2", cache.Generation()};
  EXPECT_TRUE(cache.Remember("a.m2", Filled(10), trace, &after));
  EXPECT_TRUE(cache.Remember("b.m2", Filled(10), trace));  // no origin: stored as ever
  EXPECT_EQ(trace.xcacheStores, 2u);
}

}  // namespace
}  // namespace qvt::host
