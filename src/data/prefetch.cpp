#include "data/prefetch.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "core/log.h"
#include "core/registry.h"
#include "data/depscan.h"
#include "data/lru_cache.h"
#include "data/mpq_store.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace qvt::scripts::hostext {
namespace prefetch {
namespace {

constexpr unsigned kWorkers = 3;
constexpr uint32_t kWarmedLineEvery = 1000;

constinit std::once_flag g_poolOnce;
constinit std::atomic<uint32_t> g_warmed{0};

// Created once and never destroyed: the detached workers wait on it until the process ends,
// and destroying a condition variable that threads still wait on never returns.
NameQueue& Queue() {
  static NameQueue* const queue = new NameQueue();
  return *queue;
}

void EnqueueDeps(std::string_view path, std::span<const uint8_t> bytes) {
  std::vector<std::string> names;
  depscan::Scan(path, bytes, names);
  // Skin and group names are built from the served name; like names taken from contents
  // they must stay inside the client's game data.
  std::erase_if(names, [](const std::string& name) { return !host::mpq::IsSafeGameName(name); });
  if (names.empty()) return;
  Queue().Enqueue(names);
}

void Worker() {
  platform::SetCurrentThreadBelowNormal();
  // Reads for the cache must not hold up the reads of the files the client waits for.
  host::mpq::SetBackgroundReads(true);
  // Never destroyed: the worker never returns.
  host::mpq::MpqStore store;
  try {
    store.Mount(host::ClientRoot());  // an empty store reads nothing
  } catch (const std::exception& error) {
    core::log::Warnf("prefetch: mount failed: %s; this worker reads nothing", error.what());
  }
  for (;;) {
    const std::string name = Queue().Pop();
    try {
      if (Cache().Contains(name)) continue;
      // Read before the file is: what a loose change overtakes is not stored.
      const ProductOrigin origin{name, Cache().Generation()};
      std::vector<uint8_t> bytes;
      if (!store.ReadAll(name, bytes)) continue;
      std::vector<uint8_t> output;
      const bool claimed = host::Transform(name, bytes, output);
      const std::vector<uint8_t>& result = claimed ? output : bytes;
      Cache().Put(name, result, &origin);
      EnqueueDeps(name, result);
    } catch (const std::exception& error) {
      // Out of memory for one file must not end the host; the name stays seen.
      core::log::Warnf("prefetch: '%.180s' failed: %s", name.c_str(), error.what());
      continue;
    }
    const uint32_t warmed = g_warmed.fetch_add(1, std::memory_order_relaxed) + 1;
    if (warmed % kWarmedLineEvery == 0) core::log::Printf("prefetch: warmed=%u", warmed);
  }
}

void StartPool() {
  unsigned started = 0;
  for (unsigned i = 0; i < kWorkers; ++i) {
    // A thread the system cannot give is left out: the pool runs with those that started.
    if (platform::StartDetachedThread(&Worker)) ++started;
  }
  core::log::Printf("prefetch: pool started (%u threads)", started);
}

}  // namespace

size_t NameQueue::Enqueue(const std::vector<std::string>& names) {
  size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueLimit) return 0;
    for (const std::string& name : names) {
      if (seen_.size() >= kSeenLimit && !seen_.contains(name)) seen_.clear();
      if (seen_.insert(name).second) {
        queue_.push_back(name);
        ++queued;
      }
      if (queue_.size() >= kQueueLimit) break;
    }
  }
  if (queued > 0) wake_.notify_all();
  return queued;
}

std::string NameQueue::Pop() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !queue_.empty(); });
  std::string name = std::move(queue_.front());
  queue_.pop_front();
  return name;
}

size_t NameQueue::Size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

size_t NameQueue::SeenSize() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

void OnServed(std::string_view path, std::span<const uint8_t> bytes) {
  std::call_once(g_poolOnce, &StartPool);
  EnqueueDeps(path, bytes);
}

}  // namespace prefetch

void RegisterPrefetchHooks() { host::RegisterServed("prefetch", &prefetch::OnServed); }

}  // namespace qvt::scripts::hostext
