/*
 * Runs counted calls on helper threads plus the caller, each taking the next index from one shared
 * atomic counter.
 */
#include "platform/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace qvt::platform {

void ParallelFor(size_t count, size_t threads, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(threads, count);
  // From 1, since the caller is a worker too: count 3 with threads 8 starts two helpers.
  for (size_t t = 1; t < wanted; ++t) {
    std::thread helper;
    if (!StartThread(work, helper)) break;
    helpers.push_back(std::move(helper));
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

size_t BusyThreadCount() { return std::max<size_t>(1, std::thread::hardware_concurrency()); }

}  // namespace qvt::platform
