/*
 * Keeps translated products in memory under their client paths, compared without regard to letter
 * case or separator, within a byte budget. A lookup moves an entry to the recent end of a use
 * list, and a store evicts from the list's old end. Each entry may carry the source it was built
 * from, so a drop can match either name. A generation counter, bumped by each drop, lets a store
 * whose origin predates a drop be refused, so a dropped product does not return.
 */
#include "host/transform_cache.h"

#include <atomic>
#include <utility>

#include "host/host_state.h"
#include "core/log.h"
#include "formats/ascii.h"

namespace qvt::host {
namespace {

// The allocation-failure line is written once per process, whichever cache hit it.
std::atomic<bool> g_allocationFailureLogged{false};

// Maps '/' to '\' and lowers ASCII letters, so "World/A.adt" and "world\a.adt" fold to the same
// bytes.
char FoldKeyChar(char c) { return c == '/' ? '\\' : modern::assets::common::AsciiLower(c); }

}  // namespace

bool SameTransformKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldKeyChar(a[i]) != FoldKeyChar(b[i])) return false;
  }
  return true;
}

// Hashes the same folded bytes that SameTransformKey compares, so keys it calls equal always hash
// alike.
size_t TransformCache::FoldedHash::operator()(std::string_view key) const {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
  for (const char c : key) {
    hash ^= static_cast<uint8_t>(FoldKeyChar(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

TransformCache::TransformCache(uint64_t maxBytes, uint64_t maxEntry)
    : maxBytes_(maxBytes), maxEntry_(maxEntry) {}

SharedBytes TransformCache::Find(const std::string& key, profile::OpenTrace& trace,
                                 std::string* source) {
  ++trace.xcacheLookups;
  const uint64_t t0 = profile::Now();
  SharedBytes found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(key);
    if (it != entries_.end()) {
      // Moving the node to the list's end marks the entry most recently used; eviction takes from
      // the front.
      lru_.splice(lru_.end(), lru_, it->second.lruPos);
      found = it->second.data;
      // An empty source means the product was built from its own key (see Remember), so the key
      // itself is reported.
      if (source != nullptr) *source = it->second.source.empty() ? it->first : it->second.source;
    }
  }
  trace.xcacheTicks += profile::Now() - t0;
  if (found) ++trace.xcacheHits;
  return found;
}

bool TransformCache::Remember(const std::string& key, SharedBytes data, profile::OpenTrace& trace,
                              const ProductOrigin* origin) {
  // A null product, or one whose size Cacheable refuses, is never stored, and false tells the
  // caller so.
  if (!data || !Cacheable(data->size())) return false;
  const uint64_t size = data->size();
  // Evicted vectors are released after the mutex: freeing a large one takes a while.
  std::vector<SharedBytes> evicted;
  bool stored = false;
  const uint64_t t0 = profile::Now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compared under the mutex: a drop that starts a generation after this test sweeps the
    // map only after the entry is in.
    const bool current = origin == nullptr || origin->generation == generation_.load();
    // A key already present is left as it is, and the store reports false; so does a stale origin.
    if (current && entries_.find(key) == entries_.end()) {
      // Evicts least recently used entries until the new one fits: with a budget of 100 bytes, 90
      // in use and 30 to add, entries go until 70 or fewer remain.
      while (!lru_.empty() && bytes_ + size > maxBytes_) {
        const auto victim = entries_.find(lru_.front());
        // The size is read before the move below empties the pointer.
        bytes_ -= victim->second.data->size();
        try {
          evicted.push_back(std::move(victim->second.data));
        } catch (...) {
          // Without room to set it aside, the vector is freed right here instead.
        }
        entries_.erase(victim);
        lru_.pop_front();
      }
      bool nodeAdded = false;
      try {
        lru_.push_back(key);
        nodeAdded = true;
        std::string source;
        // The source is kept only when it differs from the key beyond case and separators; an
        // empty one stands for the key.
        if (origin != nullptr && !SameTransformKey(origin->source, key)) source = origin->source;
        entries_.emplace(key, Entry{data, std::prev(lru_.end()), std::move(source)});
        bytes_ += size;
        stored = true;
      } catch (...) {
        // Taking the node back keeps the use list and the map in step when the map's insert threw.
        if (nodeAdded) lru_.pop_back();
        if (!g_allocationFailureLogged.exchange(true)) {
          core::log::Printf("host: transform cache allocation failed; continuing uncached");
        }
      }
    }
  }
  trace.xcacheTicks += profile::Now() - t0;
  if (stored) ++trace.xcacheStores;
  return stored;
}

TransformCache::Usage TransformCache::ReadUsage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Usage{entries_.size(), bytes_};
}

std::vector<std::string> TransformCache::KeysInLruOrder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {lru_.begin(), lru_.end()};
}

uint64_t TransformCache::Generation() const { return generation_.load(); }

// Removes entries whose key or recorded source the caller's match accepts, and returns how many
// went.
size_t TransformCache::DropMatching(bool (*match)(std::string_view, const void*),
                                    const void* context) {
  // Declared before the guard, so it is destroyed after the mutex is released.
  std::vector<SharedBytes> gone;  // freed after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  // Bumped under the mutex, so a Remember that compares its origin afterwards refuses a product
  // made before this drop.
  generation_.fetch_add(1);
  for (auto it = entries_.begin(); it != entries_.end();) {
    const std::string& source = it->second.source;
    if (match(it->first, context) || (!source.empty() && match(source, context))) {
      bytes_ -= it->second.data->size();
      lru_.erase(it->second.lruPos);
      gone.push_back(std::move(it->second.data));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return gone.size();
}

TransformCache& GlobalTransformCache() {
  static TransformCache* const cache =
      new TransformCache(TransformCacheMaxBytes(), TransformCacheMaxEntry());
  return *cache;
}

}  // namespace qvt::host
