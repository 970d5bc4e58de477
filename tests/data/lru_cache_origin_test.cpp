// Files stored with their origin: a drop removes what came from a changed name under any
// key, a file read before a drop is not stored, and the served hook takes the origin the
// open on its thread noted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/cache_hooks.h"
#include "data/lru_cache.h"

namespace qvt::scripts::hostext {
namespace {

using Bytes = std::vector<uint8_t>;

bool IsModel(std::string_view name, const void*) { return name == "Item\\Helm.m2"; }
bool MatchesNothing(std::string_view, const void*) { return false; }

TEST(LruCacheOrigin, ADropTakesTheEntriesThatCameFromTheChangedNameWhateverTheirKey) {
  LruCache cache(16 * 1024, 60000);
  const ProductOrigin model{"Item\\Helm.m2", cache.Generation()};
  cache.Put("Item\\Helm.mdx", Bytes(10, 1), &model);
  cache.Put("Item\\Helm.m2", Bytes(10, 1), &model);
  cache.Put("Item\\Other.m2", Bytes(20, 2));

  std::string source;
  ASSERT_NE(cache.Get("Item\\Helm.mdx", &source), nullptr);
  EXPECT_EQ(source, "Item\\Helm.m2");
  ASSERT_NE(cache.Get("Item\\Other.m2", &source), nullptr);
  EXPECT_EQ(source, "Item\\Other.m2");

  EXPECT_EQ(cache.DropMatching(&IsModel, nullptr), 2u);
  EXPECT_FALSE(cache.Contains("Item\\Helm.mdx"));
  EXPECT_TRUE(cache.Contains("Item\\Other.m2"));
  EXPECT_EQ(cache.Snapshot().bytes, 20u);
}

TEST(LruCacheOrigin, AFileReadBeforeADropIsNotStored) {
  LruCache cache(16 * 1024, 60000);
  const ProductOrigin before{"a.blp", cache.Generation()};
  EXPECT_EQ(cache.DropMatching(&MatchesNothing, nullptr), 0u);
  cache.Put("a.blp", Bytes(10, 1), &before);
  cache.PutShared("b.blp", std::make_shared<const Bytes>(10, 1), &before);
  EXPECT_FALSE(cache.Contains("a.blp"));
  EXPECT_FALSE(cache.Contains("b.blp"));
  EXPECT_EQ(cache.Snapshot().stores, 0u);

  const ProductOrigin after{"a.blp", cache.Generation()};
  cache.Put("a.blp", Bytes(10, 1), &after);
  EXPECT_TRUE(cache.Contains("a.blp"));
}

TEST(CacheHooksOrigin, TheServedHookStoresWithTheOriginOfTheOpenOnItsThread) {
  const auto bytes = std::make_shared<const host::Bytes>(8, uint8_t{3});
  // An open produced under an alias: the entry names the alias as its source.
  cache::BeginOpen();
  cache::NoteProducedUnder("origin\\alias.m2");
  cache::OnServedShared("origin\\request.mdx", bytes);
  std::string source;
  ASSERT_NE(Cache().Get("origin\\request.mdx", &source), nullptr);
  EXPECT_EQ(source, "origin\\alias.m2");

  // An open overtaken by a change: not stored.
  cache::BeginOpen();
  Cache().DropMatching(&MatchesNothing, nullptr);
  cache::OnServedShared("origin\\overtaken.blp", bytes);
  EXPECT_FALSE(Cache().Contains("origin\\overtaken.blp"));

  // A hit of the provider under an alias hands on the source its entry came from.
  cache::BeginOpen();
  host::SharedBytes provided;
  ASSERT_TRUE(cache::ProvideShared("origin\\request.mdx", provided));
  cache::OnServedShared("origin\\second.mdx", provided);
  ASSERT_NE(Cache().Get("origin\\second.mdx", &source), nullptr);
  EXPECT_EQ(source, "origin\\alias.m2");

  // Without an open the hook stores as it always did.
  cache::OnServedShared("origin\\plain.blp", bytes);
  EXPECT_TRUE(Cache().Contains("origin\\plain.blp"));
}

}  // namespace
}  // namespace qvt::scripts::hostext
