/*
 * Tests LruCache, a cache with a byte budget split across shards chosen by ShardOf. Each shard
 * evicts its least recently used entries and drops idle ones in a sweep that a Put starts at most
 * once every 2000 ms. Snapshot reports entries, bytes, hits and stores. The numbers used here give
 * each shard a sixteenth of the total capacity, so the tests pick keys with KeysInShard to make
 * them compete for one shard. The later tests cover the process cache's hooks: Provide, and
 * OnServed's statistics line, which is logged every 2000th call.
 */
#include "data/lru_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "data/cache_hooks.h"
#include "core/log.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::scripts::hostext {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Filled(size_t size, uint8_t value) { return Bytes(size, value); }

// `count` distinct keys that all land in one shard, so that its budget is shared.
std::vector<std::string> KeysInShard(size_t shard, size_t count, const std::string& prefix) {
  // Tries prefix0, prefix1 and so on in order, keeping only the keys ShardOf places in the wanted
  // shard until count are found.
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < count; ++i) {
    std::string key = prefix + std::to_string(i);
    if (LruCache::ShardOf(key) == shard) keys.push_back(std::move(key));
  }
  return keys;
}

// A millisecond clock the tests set by hand and pass to the constructor in place of the real time.
std::atomic<uint64_t> g_fakeNow{0};
uint64_t FakeNow() { return g_fakeNow.load(); }

TEST(LruCache, GetRefreshesAndContainsDoesNot) {
  LruCache cache(16 * 300, 60000);
  const auto k = KeysInShard(3, 4, "k");
  for (int i = 0; i < 3; ++i) cache.Put(k[i], Filled(100, static_cast<uint8_t>(i)));
  // Puts made k0, k1, k2; the Get moves k0 to newest.
  ASSERT_NE(cache.Get(k[0]), nullptr);  // order now k0, k2, k1
  EXPECT_TRUE(cache.Contains(k[1]));    // does not move k1
  // 400 bytes against a 300-byte shard: k1, the least recent, is evicted.
  cache.Put(k[3], Filled(100, 3));
  EXPECT_TRUE(cache.Contains(k[0]));
  EXPECT_FALSE(cache.Contains(k[1]));
  EXPECT_TRUE(cache.Contains(k[2]));
  EXPECT_TRUE(cache.Contains(k[3]));
  // Puts made k0, k1, k2, k3 and k1 again, which gives 5 stores. The single Get gives 1 hit.
  cache.Put(k[1], Filled(100, 1));  // the oldest remaining is k2 now
  EXPECT_FALSE(cache.Contains(k[2]));
  EXPECT_TRUE(cache.Contains(k[0]));

  const LruCache::Stats stats = cache.Snapshot();
  EXPECT_EQ(stats.entries, 3u);
  EXPECT_EQ(stats.bytes, 300u);
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.stores, 5u);
}

TEST(LruCache, ShardCapacityIsInclusive) {
  // The shard budget is 100 bytes.
  LruCache cache(16 * 100, 60000);
  const auto k = KeysInShard(7, 5, "cap");
  for (int i = 0; i < 3; ++i) cache.Put(k[i], Filled(30, 1));
  cache.Put(k[3], Filled(100, 2));  // exactly the shard capacity: everything else goes
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.Contains(k[i]));
  ASSERT_TRUE(cache.Contains(k[3]));
  EXPECT_EQ(cache.Snapshot().bytes, 100u);

  cache.Put(k[4], Filled(101, 3));  // one byte more: refused, shard untouched
  EXPECT_FALSE(cache.Contains(k[4]));
  EXPECT_TRUE(cache.Contains(k[3]));
  const LruCache::Stats stats = cache.Snapshot();
  EXPECT_EQ(stats.entries, 1u);
  EXPECT_EQ(stats.bytes, 100u);
  // Three 30-byte Puts plus the 100-byte one make 4 stores; the refused Put is not counted.
  EXPECT_EQ(stats.stores, 4u);
}

TEST(LruCache, SharedPutsKeepTheVeryBytesUnderTheSameRules) {
  LruCache cache(16 * 100, 60000);
  const auto k = KeysInShard(3, 4, "shared");
  const LruCache::Blob kept = std::make_shared<const Bytes>(Filled(100, 1));
  cache.PutShared(k[0], kept);
  EXPECT_EQ(cache.Get(k[0]), kept) << "stored without a copy";
  cache.PutShared(k[0], std::make_shared<const Bytes>(Filled(10, 2)));  // present: first stays
  EXPECT_EQ(cache.Get(k[0]), kept);
  cache.PutShared(k[1], std::make_shared<const Bytes>(Filled(101, 3)));  // over the shard's budget
  // A null blob is not stored.
  cache.PutShared(k[2], nullptr);
  EXPECT_FALSE(cache.Contains(k[1]));
  EXPECT_FALSE(cache.Contains(k[2]));
  // 100 + 1 exceeds the 100-byte budget.
  cache.PutShared(k[3], std::make_shared<const Bytes>(Filled(1, 4)));  // evicts k0 by size
  EXPECT_FALSE(cache.Contains(k[0]));
  EXPECT_EQ(*kept, Filled(100, 1)) << "a holder keeps evicted bytes";
  // Only k0 and k3 were stored.
  EXPECT_EQ(cache.Snapshot().stores, 2u);
}

TEST(LruCache, PresentKeyKeepsFirstBytesAndIsNotRefreshed) {
  LruCache cache(16 * 300, 60000);
  const auto k = KeysInShard(0, 4, "dup");
  for (int i = 0; i < 3; ++i) cache.Put(k[i], Filled(100, static_cast<uint8_t>(i)));
  // The key is present: the old 100 bytes stay and no store is counted.
  cache.Put(k[0], Filled(50, 9));
  const auto blob = cache.Get(k[0]);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(*blob, Filled(100, 0));
  EXPECT_EQ(cache.Snapshot().stores, 3u);

  cache.Put(k[1], Filled(10, 9));  // no refresh of k1: it stays the oldest
  // Evicts k1, which is still the oldest because the second Put on it did not move it.
  cache.Put(k[3], Filled(100, 3));
  EXPECT_FALSE(cache.Contains(k[1]));
  EXPECT_TRUE(cache.Contains(k[0]));
}

TEST(LruCache, KeysAreExactBytesAndEmptyBlobsAreEntries) {
  LruCache cache(1 << 20, 60000);
  cache.Put("Item\\A.m2", Filled(3, 1));
  cache.Put("item\\a.m2", Filled(4, 2));
  // An empty blob is an entry with 0 bytes, so the total is 3 + 4 + 0 = 7.
  cache.Put("empty", {});
  EXPECT_EQ(*cache.Get("Item\\A.m2"), Filled(3, 1));
  EXPECT_EQ(*cache.Get("item\\a.m2"), Filled(4, 2));
  EXPECT_FALSE(cache.Contains("item/a.m2"));
  const auto empty = cache.Get("empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(cache.Get("missing"), nullptr);
  const LruCache::Stats stats = cache.Snapshot();
  EXPECT_EQ(stats.entries, 3u);
  EXPECT_EQ(stats.bytes, 7u);
  EXPECT_EQ(stats.hits, 3u);  // misses count nothing
}

TEST(LruCache, IdleEntriesGoAtTheNextSweep) {
  struct Case {
    uint64_t idle;
    bool kept;
  };
  // The limit is inclusive: exactly 60000 ms idle stays, 60001 ms goes.
  for (const Case c : {Case{60000, true}, Case{60001, false}}) {
    g_fakeNow = 10000;
    LruCache cache(1 << 20, 60000, &FakeNow);
    const auto k = KeysInShard(5, 2, "idle");
    cache.Put(k[0], Filled(1, 0));
    g_fakeNow = 10000 + c.idle;
    cache.Put(k[1], Filled(1, 1));  // sweeps: the shard's last sweep is older than 2000 ms
    EXPECT_EQ(cache.Contains(k[0]), c.kept) << c.idle;
    EXPECT_TRUE(cache.Contains(k[1]));
  }
}

TEST(LruCache, SweepsAreRateLimitedAndGetRefreshes) {
  g_fakeNow = 10000;
  // An idle limit of 60000 ms on the fake clock.
  LruCache cache(1 << 20, 60000, &FakeNow);
  const auto k = KeysInShard(9, 6, "sweep");
  cache.Put(k[0], Filled(1, 0));  // sweep at 10000
  cache.Put(k[1], Filled(1, 1));
  g_fakeNow = 40000;
  ASSERT_NE(cache.Get(k[1]), nullptr);  // k1 touched at 40000
  g_fakeNow = 69000;
  cache.Put(k[2], Filled(1, 2));  // sweep at 69000: k0 is 59000 old and stays
  EXPECT_TRUE(cache.Contains(k[0]));
  g_fakeNow = 70500;
  cache.Put(k[3], Filled(1, 3));  // 1500 ms after the last sweep: none, k0 (60500) stays
  EXPECT_TRUE(cache.Contains(k[0]));
  g_fakeNow = 71000;
  cache.Put(k[4], Filled(1, 4));  // sweep: k0 goes, k1 (31000) stops the walk
  EXPECT_FALSE(cache.Contains(k[0]));
  EXPECT_TRUE(cache.Contains(k[1]));
  g_fakeNow = 100001;
  cache.Put(k[5], Filled(1, 5));  // k1 is 60001 old now; the others are younger
  EXPECT_FALSE(cache.Contains(k[1]));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(cache.Contains(k[i]));
  // Another shard saw no Put, so nothing there was swept.
  EXPECT_EQ(cache.Snapshot().entries, 4u);
}

TEST(LruCache, BytesFromGetOutliveEviction) {
  LruCache cache(16 * 1000, 60000);
  const auto k = KeysInShard(11, 2, "keep");
  cache.Put(k[0], Filled(1000, 0x5A));
  const LruCache::Blob held = cache.Get(k[0]);
  // Two 1000-byte entries cannot share the 1000-byte budget.
  cache.Put(k[1], Filled(1000, 0x11));  // evicts k0
  ASSERT_FALSE(cache.Contains(k[0]));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, Filled(1000, 0x5A));
}

// Bytes derived from the key, so a reader can tell whether it got the right entry.
Bytes Payload(const std::string& key) {
  // Size is 64 + (size × 7) mod 500; for "f\12", 64 + 28 = 92. Each byte is a key character,
  // cycled, plus its index.
  Bytes bytes(64 + key.size() * 7 % 500);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(key[i % key.size()] + i);
  return bytes;
}

TEST(LruCache, ManyThreadsMixingOperations) {
  constexpr uint64_t kCapacity = 16 * 4096;
  LruCache cache(kCapacity, 60000);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // A different seed per thread makes each thread's sequence fixed and distinct.
      uint32_t state = 12345u + static_cast<uint32_t>(t);
      for (int i = 0; i < 20000; ++i) {
        // A linear congruential step; the top four bits choose the operation: 0 to 3 Put, 4
        // Contains, 5 a budget check, 6 to 15 Get.
        state = state * 1664525u + 1013904223u;
        const std::string key = "f\\" + std::to_string(state % 400);
        switch (state >> 28) {
          case 0: case 1: case 2: case 3:
            cache.Put(key, Payload(key));
            break;
          case 4:
            cache.Contains(key);
            break;
          case 5:
            // The total must stay within capacity even while other threads are mid-operation.
            if (cache.Snapshot().bytes > kCapacity) ++wrong;
            break;
          default:
            // A Get must return exactly the payload of its own key, never another key's.
            if (const auto blob = cache.Get(key); blob != nullptr && *blob != Payload(key)) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  const LruCache::Stats stats = cache.Snapshot();
  EXPECT_LE(stats.bytes, kCapacity);
  EXPECT_GT(stats.entries, 0u);
  // Every entry came from a counted store, so stores is at least entries.
  EXPECT_GE(stats.stores, stats.entries);
}

TEST(CacheHooks, ProviderAnswersFromTheProcessCache) {
  Bytes out = {7, 7};
  // A miss leaves out unchanged.
  EXPECT_FALSE(cache::Provide("hooks\\never.blp", out));
  EXPECT_EQ(out, (Bytes{7, 7}));
  Cache().Put("hooks\\there.blp", Filled(5, 4));
  EXPECT_TRUE(cache::Provide("hooks\\there.blp", out));
  EXPECT_EQ(out, Filled(5, 4));
  // Cache() returns one process-wide object.
  EXPECT_EQ(&Cache(), &Cache());
}

std::vector<std::string> CacheLines(const std::string& logPath) {
  // Flushes first so the file holds every line logged so far.
  core::log::Flush();
  std::vector<std::string> lines;
  for (const std::string& line : test::LogMessages(test::ReadFileText(logPath))) {
    if (line.rfind("cache: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(CacheHooks, StatisticsLineEvery2000thServedCall) {
  test::TempDir dir;
  const std::string logPath = dir.Sub("cache.log");
  // Saves the level so it can be restored after the test.
  const log::Level level = log::MinLevel();
  log::Close();
  log::SetMinLevel(log::Level::Info);
  log::Open(logPath.c_str());

  // 3.5 MiB in the cache: the line shows the whole MiB part.
  Cache().Put("stats\\big.blp", Filled(3 * 1048576 + 524288, 2));
  // Other tests of this process may have called the hook: run up to the next line first.
  const Bytes small = Filled(10, 1);
  int calls = 0;
  // Other tests may have moved the call counter already, so this calls until the next line
  // appears, at most 2000 times.
  while (CacheLines(logPath).empty() && calls < 2000) {
    cache::OnServed("stats\\same.blp", small);
    ++calls;
  }
  ASSERT_EQ(CacheLines(logPath).size(), 1u);
  // The key is already stored, so these calls add nothing, and 1999 of them log no line.
  for (int i = 0; i < 1999; ++i) cache::OnServed("stats\\same.blp", small);  // stores nothing new
  EXPECT_EQ(CacheLines(logPath).size(), 1u);
  cache::OnServed("stats\\same.blp", small);
  const auto lines = CacheLines(logPath);
  log::Close();
  log::SetMinLevel(level);

  ASSERT_EQ(lines.size(), 2u);
  const LruCache::Stats stats = Cache().Snapshot();
  char expected[160];
  // Bytes are shown as whole MiB by integer division, so 3.5 MiB prints 3.
  std::snprintf(expected, sizeof expected, "cache: %zu entries, %zu / 1024 MB | hits=%llu stores=%llu",
                static_cast<size_t>(stats.entries), static_cast<size_t>(stats.bytes / 1048576),
                static_cast<unsigned long long>(stats.hits),
                static_cast<unsigned long long>(stats.stores));
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(stats.bytes / 1048576, 3u);
  EXPECT_TRUE(Cache().Contains("stats\\same.blp"));
}

// In a process of its own (a re-executed death-test child, so no other test has called the
// hook): nothing for 1,999 calls, the first line at the 2,000th.
TEST(CacheHooks, TheFirstStatisticsLineComesWithThe2000thServedCall) {
  // The threadsafe style re-executes the test binary, so the child starts with the hook's call
  // counter at zero.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code is a bitmask: 1 means a line came too early, 2 means no single line at
  // the 2000th call.
  EXPECT_EXIT(
      {
        int failures = 0;
        {
          test::TempDir dir;
          const std::string logPath = dir.Sub("cache.log");
          log::SetMinLevel(log::Level::Info);
          log::Open(logPath.c_str());
          const Bytes small = Filled(10, 1);
          for (int i = 0; i < 1999; ++i) cache::OnServed("first\\same.blp", small);
          if (!CacheLines(logPath).empty()) failures += 1;
          cache::OnServed("first\\same.blp", small);
          if (CacheLines(logPath).size() != 1) failures += 2;
          log::Close();
        }
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qvt::scripts::hostext

namespace qvt::scripts::hostext {
namespace {

TEST(LruCache, DropMatchingRemovesThoseKeysOnlyAndTheirBytes) {
  LruCache cache(16 * 1024, 60000);
  cache.Put("Text\\A.txt", std::vector<uint8_t>(100, 1));
  cache.Put("TEXT/a.TXT", std::vector<uint8_t>(50, 2));
  cache.Put("Text\\B.txt", std::vector<uint8_t>(10, 3));
  const LruCache::Blob held = cache.Get("TEXT/a.TXT");
  // Keeps keys of 10 characters whose sixth character is not B: it drops "Text\A.txt" (A) and
  // "TEXT/a.TXT" (a) and keeps "Text\B.txt".
  const size_t dropped = cache.DropMatching(
      [](std::string_view key, const void*) { return key.size() == 10 && key[5] != 'B'; },
      nullptr);
  EXPECT_EQ(dropped, 2u);
  EXPECT_FALSE(cache.Contains("Text\\A.txt"));
  EXPECT_FALSE(cache.Contains("TEXT/a.TXT"));
  EXPECT_TRUE(cache.Contains("Text\\B.txt"));
  EXPECT_EQ(cache.Snapshot().bytes, 10u);
  EXPECT_EQ(held->size(), 50u);  // a reader keeps what it received
}

}  // namespace
}  // namespace qvt::scripts::hostext
