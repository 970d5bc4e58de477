#pragma once
// The transform cache: translated files kept by name in least-recently-used order, so that
// a file is translated once and then served from memory. Only transform results go in;
// bytes as read are read again at every open.
//
// Entries hold shared immutable vectors: a hit takes a reference under the mutex and copies
// after releasing it, so the time the mutex is held does not depend on file sizes, and one
// result can sit under two names without a second copy.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hooks.h"
#include "core/profile.h"
#include "data/product_origin.h"

namespace qvt::host {

using scripts::hostext::ProductOrigin;

// The cache compares names with ASCII letters lowered and "/" taken as "\": store look-ups
// and the transforms' name tests ignore letter case, so every spelling of one folded name
// stands for the same bytes, and a tile the warmer produced under its lowered name is found
// under the client's own spelling.
bool SameTransformKey(std::string_view a, std::string_view b);

class TransformCache {
 public:
  // maxBytes: capacity, the sum of entry sizes (an entry under two keys counts twice).
  // maxEntry: the largest result that is cached (a result of exactly this size is).
  TransformCache(uint64_t maxBytes, uint64_t maxEntry);
  TransformCache(const TransformCache&) = delete;
  TransformCache& operator=(const TransformCache&) = delete;

  // The entry under key, moved to the most recently used end; null when absent. Counts the
  // look-up (and the hit) and its ticks into the trace. source, when given, receives the
  // name the result was built under (the key itself unless an origin named another).
  SharedBytes Find(const std::string& key, profile::OpenTrace& trace, std::string* source = nullptr);

  // Stores data under key unless it is null, empty, larger than the entry limit, or the key
  // is present already (the present entry then keeps its data and its LRU place), or an
  // origin is given whose generation is no longer the cache's (its sources changed while it
  // was built). Evicts from the least recently used end until the new entry fits; an entry
  // larger than the whole capacity empties the cache and is stored alone. True when stored.
  bool Remember(const std::string& key, SharedBytes data, profile::OpenTrace& trace,
                const ProductOrigin* origin = nullptr);

  // Whether a result of this size would be cached at all.
  bool Cacheable(uint64_t size) const { return size != 0 && size <= maxEntry_; }

  // Gauges for the profiling report, read together under the mutex.
  struct Usage {
    size_t entries = 0;
    uint64_t bytes = 0;
  };
  Usage ReadUsage() const;

  // Keys from least to most recently used, as first stored, for diagnostics and tests.
  std::vector<std::string> KeysInLruOrder() const;

  // Counts the drops: read it before the first read of a build that is to be remembered
  // with an origin.
  uint64_t Generation() const;

  // Removes every entry whose key or source `match` accepts (their sources changed); returns
  // how many. Starts a new generation, so that results built before the change are not
  // remembered afterwards.
  size_t DropMatching(bool (*match)(std::string_view name, const void* context),
                      const void* context);

  uint64_t MaxBytes() const { return maxBytes_; }
  uint64_t MaxEntry() const { return maxEntry_; }

 private:
  struct Entry {
    SharedBytes data;
    std::list<std::string>::iterator lruPos;
    std::string source;  // empty: the key itself
  };

  struct FoldedHash {
    size_t operator()(std::string_view key) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return SameTransformKey(a, b); }
  };

  const uint64_t maxBytes_;
  const uint64_t maxEntry_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, FoldedHash, FoldedEqual> entries_;
  std::list<std::string> lru_;  // least recently used at the front
  uint64_t bytes_ = 0;
  // Changed under the mutex, compared under it; read without it, so that a build's first
  // step takes no lock.
  std::atomic<uint64_t> generation_{0};
};

// The serve loop's cache, with the limits of the settings; created at first use and kept
// for the life of the process.
TransformCache& GlobalTransformCache();

}  // namespace qvt::host
