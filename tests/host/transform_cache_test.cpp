/*
 * Tests TransformCache, a least-recently-used store of shared byte buffers whose constructor takes
 * a total byte capacity and a limit per entry. Remember stores a buffer under a key and reports
 * whether it did; Find returns the stored pointer and refreshes its key; storing past the capacity
 * evicts the oldest keys. Each test reads the state back through KeysInLruOrder (oldest first),
 * ReadUsage and the counters that Remember and Find add to a profile::OpenTrace. Keys compare with
 * ASCII case folded and backslash equal to slash, and DropMatching removes keys chosen by a
 * predicate.
 */
#include "host/transform_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvt::host {
namespace {

using Keys = std::vector<std::string>;

// A shared, immutable buffer of `size` bytes, all equal to `value`; the value lets a test tell
// stored buffers apart, as when the buffer filled with 2 is read back below.
SharedBytes Filled(size_t size, uint8_t value = 0x5A) {
  return std::make_shared<const Bytes>(size, value);
}

TEST(TransformCache, StoresUpToTheEntryLimitAndNothingEmpty) {
  // Total capacity 100 bytes, 8 per entry: an 8-byte entry fits exactly and 9 is refused, empty
  // and null buffers are refused as well, and only the one stored call counts in xcacheStores.
  TransformCache cache(100, 8);
  profile::OpenTrace trace{};
  EXPECT_TRUE(cache.Remember("exact", Filled(8), trace));
  EXPECT_FALSE(cache.Remember("over", Filled(9), trace));
  EXPECT_FALSE(cache.Remember("empty", Filled(0), trace));
  EXPECT_FALSE(cache.Remember("null", nullptr, trace));
  EXPECT_EQ(cache.KeysInLruOrder(), Keys{"exact"});
  EXPECT_EQ(trace.xcacheStores, 1u);
  EXPECT_EQ(cache.ReadUsage().bytes, 8u);
}

TEST(TransformCache, EvictsLeastRecentlyUsedOnlyBeyondCapacity) {
  TransformCache cache(16, 16);
  profile::OpenTrace trace{};
  cache.Remember("a", Filled(8), trace);
  cache.Remember("b", Filled(8), trace);  // exactly full: nothing evicted
  EXPECT_EQ(cache.KeysInLruOrder(), (Keys{"a", "b"}));
  // c brings the total to 17, above the capacity of 16, so the oldest key a goes and 8 + 1 = 9
  // bytes remain.
  cache.Remember("c", Filled(1), trace);
  EXPECT_EQ(cache.KeysInLruOrder(), (Keys{"b", "c"}));
  const auto usage = cache.ReadUsage();
  EXPECT_EQ(usage.entries, 2u);
  EXPECT_EQ(usage.bytes, 9u);
}

TEST(TransformCache, OnlyLookUpsRefreshAndPresentKeysKeepTheirData) {
  TransformCache cache(30, 30);
  profile::OpenTrace trace{};
  const SharedBytes first = Filled(10, 1);
  cache.Remember("a", first, trace);
  cache.Remember("b", Filled(10, 2), trace);
  cache.Remember("c", Filled(10, 3), trace);

  // Find returns the very pointer stored and moves its key to the newest end of the order.
  EXPECT_EQ(cache.Find("a", trace), first);
  EXPECT_EQ(cache.KeysInLruOrder(), (Keys{"b", "c", "a"}));
  EXPECT_FALSE(cache.Remember("b", Filled(5, 9), trace));  // neither replaced nor refreshed
  EXPECT_EQ(cache.KeysInLruOrder(), (Keys{"b", "c", "a"}));
  EXPECT_EQ((*cache.Find("b", trace))[0], 2);
  EXPECT_EQ(cache.KeysInLruOrder(), (Keys{"c", "a", "b"}));

  // d takes the total to 40 of 30, so c, now the oldest, is evicted.
  cache.Remember("d", Filled(10, 4), trace);
  EXPECT_EQ(cache.KeysInLruOrder(), (Keys{"a", "b", "d"}));
  EXPECT_EQ(cache.Find("c", trace), nullptr);
  // Three lookups (a, b, c) with two hits; four stores, because the refused Remember of the
  // present b is not counted.
  EXPECT_EQ(trace.xcacheLookups, 3u);
  EXPECT_EQ(trace.xcacheHits, 2u);
  EXPECT_EQ(trace.xcacheStores, 4u);
}

TEST(TransformCache, AnEntryAboveTheCapacityEmptiesTheCacheAndStaysAlone) {
  const uint64_t mib = 1048576;
  TransformCache cache(32 * mib, 64 * mib);
  profile::OpenTrace trace{};
  for (int i = 0; i < 4; ++i) cache.Remember("small" + std::to_string(i), Filled(mib), trace);
  // 40 MiB is above the 32 MiB capacity but within the 64 MiB entry limit, so it is stored and
  // every older key is evicted, leaving one entry larger than the capacity.
  EXPECT_TRUE(cache.Remember("big", Filled(40 * mib), trace));
  EXPECT_EQ(cache.KeysInLruOrder(), Keys{"big"});
  EXPECT_EQ(cache.ReadUsage().bytes, 40 * mib);
}

TEST(TransformCache, OneResultUnderTwoKeysCountsTwiceAndOutlivesEviction) {
  TransformCache cache(20, 20);
  profile::OpenTrace trace{};
  const SharedBytes shared = Filled(10);
  cache.Remember("alias", shared, trace);
  cache.Remember("request", shared, trace);
  // Usage counts bytes per key, not per buffer, so one 10-byte buffer under two keys adds 20.
  EXPECT_EQ(cache.ReadUsage().bytes, 20u);
  const SharedBytes held = cache.Find("alias", trace);
  cache.Remember("other", Filled(20), trace);  // evicts both keys
  EXPECT_EQ(cache.KeysInLruOrder(), Keys{"other"});
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->size(), 10u);  // a reader's reference keeps the bytes alive
}

TEST(TransformCache, KeysCompareWithAsciiLettersLoweredAndSlashesTurned) {
  TransformCache cache(100, 100);
  profile::OpenTrace trace{};
  EXPECT_TRUE(cache.Remember("World/Maps/Coast/Coast_31_40.ADT", Filled(4), trace));
  EXPECT_FALSE(cache.Remember("world\\maps\\coast\\coast_31_40.adt", Filled(4), trace));  // present
  // Upper and lower ASCII case and both slash kinds compare equal, so this mixed spelling hits.
  EXPECT_NE(cache.Find("WORLD\\Maps\\coast/COAST_31_40.adt", trace), nullptr);
  // A trailing dot makes a different key: a miss that still counts as a lookup.
  EXPECT_EQ(cache.Find("World\\Maps\\Coast\\Coast_31_40.adt.", trace), nullptr);
  // The key keeps the spelling of its first store.
  EXPECT_EQ(cache.KeysInLruOrder(), Keys{"World/Maps/Coast/Coast_31_40.ADT"});
  EXPECT_EQ(trace.xcacheStores, 1u);
  EXPECT_EQ(trace.xcacheLookups, 2u);
  EXPECT_EQ(trace.xcacheHits, 1u);
  EXPECT_TRUE(SameTransformKey("A/b", "a\\B"));
  EXPECT_FALSE(SameTransformKey("A/b", "a\\Bc"));
  EXPECT_FALSE(SameTransformKey("\xC4", "\xE4"));  // only ASCII letters fold
}

TEST(TransformCache, DropMatchingRemovesThoseKeysFromMapListAndTotal) {
  TransformCache cache(1000, 100);
  profile::OpenTrace trace{};
  ASSERT_TRUE(cache.Remember("drop-1", Filled(10), trace));
  ASSERT_TRUE(cache.Remember("keep", Filled(20), trace));
  ASSERT_TRUE(cache.Remember("drop-2", Filled(30), trace));
  // The predicate receives each key and the context pointer passed as the second argument;
  // DropMatching returns how many keys it removed.
  EXPECT_EQ(cache.DropMatching([](std::string_view key, const void*) { return key[0] == 'd'; },
                               nullptr),
            2u);
  EXPECT_EQ(cache.KeysInLruOrder(), Keys{"keep"});
  EXPECT_EQ(cache.ReadUsage().entries, 1u);
  EXPECT_EQ(cache.ReadUsage().bytes, 20u);
  EXPECT_EQ(cache.Find("drop-1", trace), nullptr);
  EXPECT_TRUE(cache.Remember("drop-1", Filled(5), trace));  // stored anew
}

}  // namespace
}  // namespace qvt::host
