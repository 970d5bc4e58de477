/*
 * Implements the sharded cache behind LruCache, which forwards each call to Impl. Put copies the
 * bytes and hands them to PutBlob, which builds the node before taking the shard lock. Under the
 * lock it turns away duplicates and stale generations, sweeps idle entries now and then, evicts
 * from the back until the entry fits, and splices the node to the front. Get moves a hit to the
 * front. DropMatching bumps the generation before it scans the shards. Evicted nodes go into local
 * lists declared before the lock guard, so they are freed after the lock is released.
 */
#include "data/lru_cache.h"

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"

namespace qvt::scripts::hostext {
namespace {

constexpr uint64_t kProcessCacheBytes = 1073741824;  // 1 GiB
constexpr uint64_t kProcessCacheIdleMs = 60000;

// A 64-bit millisecond count from the performance counter, so that ageing survives the
// wrap of a 32-bit tick count.
uint64_t MonotonicMs() {
  const uint64_t counter = platform::PerformanceCounter();
  const uint64_t frequency = platform::PerformanceFrequency();
  if (frequency == 0) return 0;
  // Splitting into whole seconds and remainder keeps counter * 1000 from overflowing. For counter
  // 25,000 and frequency 10,000: 2 * 1000 + 5,000 * 1000 / 10,000 = 2,500 ms. A zero frequency
  // gives 0 instead of a division by zero.
  return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

// One hash serves both shard choice and the index buckets, so all keys in one shard share their
// low four bits.
uint64_t KeyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

struct LruCache::Impl {
  struct Node {
    std::string key;
    Blob data;
    uint64_t lastAccessMs = 0;
    std::string source;  // empty: the key itself
  };
  using NodeList = std::list<Node>;

  struct KeyHasher {
    size_t operator()(std::string_view key) const { return static_cast<size_t>(KeyHash(key)); }
  };

  struct Shard {
    Shard() { index.max_load_factor(1.0f); }
    mutable std::mutex mutex;
    NodeList lru;  // front: most recently inserted or read
    // Keys are views of the nodes' own key strings; list nodes never move.
    std::unordered_map<std::string_view, NodeList::iterator, KeyHasher> index;
    uint64_t bytes = 0;
    uint64_t lastSweepMs = 0;
  };

  // The shift by 4 divides the capacity by 16, which matches kShardCount. For example, 1 GiB gives
  // 64 MiB per shard.
  Impl(uint64_t capacity, uint64_t maxIdle, TickSource tickSource)
      : shardCapacity(capacity >> 4), maxIdleMs(maxIdle),
        ticks(tickSource != nullptr ? tickSource : &MonotonicMs) {}

  Shard& ShardFor(std::string_view key) { return shards[LruCache::ShardOf(key)]; }
  const Shard& ShardFor(std::string_view key) const { return shards[LruCache::ShardOf(key)]; }

  // Moves the least recent node into `evicted`, so that its memory is freed after the
  // shard's lock is released.
  static void EvictBack(Shard& shard, NodeList& evicted) {
    const auto back = std::prev(shard.lru.end());
    shard.bytes -= back->data->size();
    shard.index.erase(std::string_view(back->key));
    evicted.splice(evicted.begin(), shard.lru, back);
  }

  void Put(std::string_view key, std::span<const uint8_t> bytes, const ProductOrigin* origin) {
    // The size is tested before the copy, so an oversized file is never copied.
    if (bytes.size() > shardCapacity) return;
    PutBlob(key, std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()), origin);
  }

  void PutBlob(std::string_view key, Blob blob, const ProductOrigin* origin) {
    if (blob == nullptr || blob->size() > shardCapacity) return;
    // Key, node and blob are built before the lock; a node that is not needed is dropped
    // after it.
    NodeList fresh;
    const uint64_t size = blob->size();
    // lastAccessMs is only a placeholder here. The real time is set under the lock, just before
    // the splice.
    fresh.push_back(Node{std::string(key), std::move(blob), 0, {}});
    if (origin != nullptr && origin->source != key) fresh.front().source = origin->source;
    NodeList evicted;
    Shard& shard = ShardFor(key);
    std::lock_guard lock(shard.mutex);
    // On this early return the unused node and its blob are destroyed after the lock guard,
    // because fresh is declared before it.
    if (shard.index.find(key) != shard.index.end()) return;
    // Tested under the shard's lock: a drop that starts a generation after this test sweeps
    // this shard only after the entry is in.
    if (origin != nullptr && generation.load() != origin->generation) return;
    const uint64_t now = ticks();
    // lastSweepMs starts at 0, so the first Put on a shard sweeps once the clock reaches the
    // interval. The sweep only looks at the back: the list is ordered by recency, so it stops at
    // the first node that is not idle. With maxIdle 60,000 and now 100,000, a back node last used
    // at 30,000 (70,000 idle) goes.
    if (now - shard.lastSweepMs >= kSweepIntervalMs) {
      shard.lastSweepMs = now;
      while (!shard.lru.empty() && now - shard.lru.back().lastAccessMs > maxIdleMs) {
        EvictBack(shard, evicted);
      }
    }
    while (!shard.lru.empty() && shard.bytes + size > shardCapacity) EvictBack(shard, evicted);
    fresh.front().lastAccessMs = now;
    shard.lru.splice(shard.lru.begin(), fresh);
    shard.bytes += size;
    // The view points into the node's own key. That stays valid because splicing never moves list
    // nodes.
    shard.index.emplace(std::string_view(shard.lru.front().key), shard.lru.begin());
    stores.fetch_add(1, std::memory_order_relaxed);
  }

  Blob Get(std::string_view key, std::string* source) {
    Shard& shard = ShardFor(key);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.index.find(key);
    if (found == shard.index.end()) return nullptr;
    const NodeList::iterator node = found->second;
    node->lastAccessMs = ticks();
    // Splicing within the same list keeps the iterator valid, so the index entry needs no update.
    shard.lru.splice(shard.lru.begin(), shard.lru, node);
    hits.fetch_add(1, std::memory_order_relaxed);
    if (source != nullptr) *source = node->source.empty() ? node->key : node->source;
    return node->data;
  }

  bool Contains(std::string_view key) const {
    const Shard& shard = ShardFor(key);
    std::lock_guard lock(shard.mutex);
    return shard.index.find(key) != shard.index.end();
  }

  size_t DropMatching(bool (*match)(std::string_view, const void*), const void* context) {
    // The generation is raised before any shard is scanned. A PutBlob that tests it later under a
    // shard lock then refuses files read before the drop.
    generation.fetch_add(1);
    size_t dropped = 0;
    for (Shard& shard : shards) {
      NodeList gone;  // freed after the lock
      std::lock_guard lock(shard.mutex);
      for (auto node = shard.lru.begin(); node != shard.lru.end();) {
        // next is saved before the node is spliced into gone, because after the splice ++node
        // would walk the wrong list.
        const auto next = std::next(node);
        if (match(node->key, context) || (!node->source.empty() && match(node->source, context))) {
          shard.bytes -= node->data->size();
          shard.index.erase(std::string_view(node->key));
          gone.splice(gone.begin(), shard.lru, node);
          ++dropped;
        }
        node = next;
      }
    }
    return dropped;
  }

  Stats Snapshot() const {
    Stats stats;
    stats.hits = hits.load(std::memory_order_relaxed);
    stats.stores = stores.load(std::memory_order_relaxed);
    for (const Shard& shard : shards) {
      std::lock_guard lock(shard.mutex);
      stats.entries += shard.lru.size();
      stats.bytes += shard.bytes;
    }
    return stats;
  }

  const uint64_t shardCapacity;
  const uint64_t maxIdleMs;
  std::array<Shard, kShardCount> shards;
  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> stores{0};
  std::atomic<uint64_t> generation{0};
  const TickSource ticks;
};

LruCache::LruCache(uint64_t capacity, uint64_t maxIdleMs, TickSource ticks)
    : impl_(std::make_unique<Impl>(capacity, maxIdleMs, ticks)) {}

LruCache::~LruCache() = default;

LruCache::Blob LruCache::Get(std::string_view key, std::string* source) {
  return impl_->Get(key, source);
}

void LruCache::Put(std::string_view key, std::span<const uint8_t> bytes, const ProductOrigin* origin) {
  impl_->Put(key, bytes, origin);
}
void LruCache::PutShared(std::string_view key, Blob bytes, const ProductOrigin* origin) {
  impl_->PutBlob(key, std::move(bytes), origin);
}

uint64_t LruCache::Generation() const { return impl_->generation.load(); }

bool LruCache::Contains(std::string_view key) const { return impl_->Contains(key); }

LruCache::Stats LruCache::Snapshot() const { return impl_->Snapshot(); }

size_t LruCache::DropMatching(bool (*match)(std::string_view, const void*), const void* context) {
  return impl_->DropMatching(match, context);
}

size_t LruCache::ShardOf(std::string_view key) {
  // kShardCount is a power of two, so the mask equals the remainder: with 16 shards it keeps the
  // hash's low four bits.
  return static_cast<size_t>(KeyHash(key) & (kShardCount - 1));
}

LruCache& Cache() {
  static LruCache* const cache = new LruCache(kProcessCacheBytes, kProcessCacheIdleMs);
  return *cache;
}

}  // namespace qvt::scripts::hostext
