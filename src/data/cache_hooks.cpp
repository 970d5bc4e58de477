#include "data/cache_hooks.h"

#include <atomic>
#include <cstddef>
#include <string>

#include "data/lru_cache.h"
#include "core/log.h"
#include "core/registry.h"

namespace qvt::scripts::hostext {
namespace {

constexpr uint32_t kStatsEvery = 2000;

// Served-hook calls, whether or not they stored anything.
constinit std::atomic<uint32_t> g_stores{0};

// The open this thread runs, from BeginOpen to the served hook that takes it.
struct OpenOrigin {
  bool begun = false;
  uint64_t generation = 0;
  std::string source;  // empty: the requested path
};
thread_local OpenOrigin t_open;

// The origin the open on this thread noted, for the file served under path; null when no
// open began (the file is then stored as it comes). Taken once.
const ProductOrigin* TakeOpenOrigin(std::string_view path, ProductOrigin& origin) {
  if (!t_open.begun) return nullptr;
  t_open.begun = false;
  origin.source = t_open.source.empty() ? path : std::string_view(t_open.source);
  origin.generation = t_open.generation;
  return &origin;
}

void CountServed() {
  LruCache& lru = Cache();
  const uint32_t calls = g_stores.fetch_add(1, std::memory_order_relaxed) + 1;
  if (calls % kStatsEvery != 0) return;
  const LruCache::Stats stats = lru.Snapshot();
  core::log::Printf("cache: %zu entries, %zu / 1024 MB | hits=%llu stores=%llu",
                    static_cast<size_t>(stats.entries), static_cast<size_t>(stats.bytes / 1048576),
                    static_cast<unsigned long long>(stats.hits),
                    static_cast<unsigned long long>(stats.stores));
}

}  // namespace

namespace cache {

bool Provide(std::string_view path, std::vector<uint8_t>& out) {
  const LruCache::Blob blob = Cache().Get(path, t_open.begun ? &t_open.source : nullptr);
  if (blob == nullptr) return false;
  // Copied from the shared immutable bytes, after the shard's lock was released.
  out.assign(blob->begin(), blob->end());
  return true;
}

// The serve loop's road: the cached bytes themselves, shared.
bool ProvideShared(std::string_view path, host::SharedBytes& out) {
  LruCache::Blob blob = Cache().Get(path, t_open.begun ? &t_open.source : nullptr);
  if (blob == nullptr) return false;
  out = std::move(blob);
  return true;
}

// Files a provider supplied under the requested name never reach the served hooks, so a
// cache hit on that name is not stored again. A file found under an alias (by this provider
// too) arrives here under the requested name and is stored under that name as well.
void OnServed(std::string_view path, std::span<const uint8_t> bytes) {
  ProductOrigin origin;
  Cache().Put(path, bytes, TakeOpenOrigin(path, origin));
  CountServed();
}

// The same for shared bytes: kept as they are, no copy.
void OnServedShared(std::string_view path, const host::SharedBytes& bytes) {
  ProductOrigin origin;
  Cache().PutShared(path, bytes, TakeOpenOrigin(path, origin));
  CountServed();
}

void BeginOpen() {
  t_open.begun = true;
  t_open.generation = Cache().Generation();
  t_open.source.clear();
}

void NoteProducedUnder(std::string_view name) {
  if (t_open.begun) t_open.source.assign(name.data(), name.size());
}

}  // namespace cache

void RegisterCacheHooks() {
  host::RegisterProvider("cache", &cache::Provide, &cache::ProvideShared);
  host::RegisterServed("cache", &cache::OnServed, &cache::OnServedShared);
}

}  // namespace qvt::scripts::hostext
