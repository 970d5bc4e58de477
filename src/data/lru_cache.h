#pragma once
// A thread-safe, sharded, least-recently-used cache of whole files in memory, keyed by the
// path exactly as given (no case folding, no separator change).
//
// Sixteen shards, each with its own mutex, recency list and byte budget (the total capacity
// divided by 16). Cached bytes are immutable and shared: a caller that received them from
// Get keeps them alive after the entry is evicted. No shard lock is held while a whole file
// is copied.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "data/product_origin.h"

namespace qvt::scripts::hostext {

class LruCache {
 public:
  using Blob = std::shared_ptr<const std::vector<uint8_t>>;
  // Millisecond tick count used for ageing; tests inject their own.
  using TickSource = uint64_t (*)();

  struct Stats {
    uint64_t entries = 0;
    uint64_t bytes = 0;
    uint64_t hits = 0;    // Get calls that found their key
    uint64_t stores = 0;  // entries Put inserted
  };

  static constexpr size_t kShardCount = 16;
  // Put runs an idle sweep of a shard at most this often.
  static constexpr uint64_t kSweepIntervalMs = 2000;

  // ticks null: the process's monotonic millisecond clock.
  LruCache(uint64_t capacity, uint64_t maxIdleMs, TickSource ticks = nullptr);
  ~LruCache();
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The bytes under key, null on a miss. A hit makes the entry the most recent one. source,
  // when given, receives the name the bytes came from (the key itself unless an origin named
  // another).
  Blob Get(std::string_view key, std::string* source = nullptr);
  // Stores a copy of the bytes. Nothing happens when they exceed the shard capacity or the
  // key is already present (the present entry is neither replaced nor refreshed), nor when
  // an origin is given whose generation is no longer the cache's.
  void Put(std::string_view key, std::span<const uint8_t> bytes,
           const ProductOrigin* origin = nullptr);
  // Stores the shared bytes themselves, without a copy; the caller must not change them
  // afterwards. Same rules as above; a null blob stores nothing.
  void PutShared(std::string_view key, Blob bytes, const ProductOrigin* origin = nullptr);
  // Whether key is present; does not refresh it.
  bool Contains(std::string_view key) const;
  // Counts the drops: read it before reading a file that is to be stored with an origin.
  uint64_t Generation() const;
  // Removes every entry whose key or source `match` accepts (a file changed under those
  // names); returns how many went. Starts a new generation first, so that files read before
  // the change are not stored afterwards. Shard by shard, one lock at a time; readers keep
  // bytes they hold.
  size_t DropMatching(bool (*match)(std::string_view name, const void* context),
                      const void* context);
  // Totals, shard by shard; not one consistent picture while other threads work.
  Stats Snapshot() const;

  // The shard a key lives in (placement is otherwise invisible; tests use it to aim at one).
  static size_t ShardOf(std::string_view key);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process-wide cache: 1 GiB (64 MiB per shard), entries idle for more than 60,000 ms
// are dropped by the sweeps. Created at the first call and never destroyed, since detached
// prefetch workers use it until the process ends.
LruCache& Cache();

}  // namespace qvt::scripts::hostext
