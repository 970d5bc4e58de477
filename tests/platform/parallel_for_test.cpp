#include "platform/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qvt::platform {
namespace {

// Every index runs exactly once, whatever the thread count; no more threads than asked.
TEST(ParallelForTest, RunsEveryIndexOnceOnAtMostTheThreadsAsked) {
  struct Case {
    size_t count;
    size_t threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{7, 0}, Case{100, 3}, Case{3, 8}}) {
    SCOPED_TRACE(testing::Message() << c.count << " pieces on " << c.threads << " threads");
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    ParallelFor(c.count, c.threads, [&](size_t i) {
      runs[i].fetch_add(1);
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(seen.size(), std::max<size_t>(1, std::min(c.count, c.threads)));
  }
}

// The threads of this process, from /proc.
size_t ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// The caller is one of the threads: one helper fewer than asked is started.
TEST(ParallelForTest, TheCallerIsOneOfTheThreads) {
  for (const size_t threads : {size_t{1}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(threads);
    const size_t before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0u);
    std::atomic<size_t> most{0};
    ParallelFor(1000, threads, [&](size_t) {
      const size_t now = ThreadsOfThisProcess();
      for (size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
    });
    EXPECT_LE(most.load(), before + threads - 1);
  }
}

// The pieces really run side by side: two pieces that each wait for the other finish.
TEST(ParallelForTest, PiecesRunAtTheSameTime) {
  std::atomic<int> arrived{0};
  ParallelFor(2, 2, [&](size_t) {
    arrived.fetch_add(1);
    while (arrived.load() < 2) std::this_thread::yield();
  });
  EXPECT_EQ(arrived.load(), 2);
}

TEST(ParallelForTest, BusyThreadCountIsAtLeastOne) { EXPECT_GE(BusyThreadCount(), 1u); }

}  // namespace
}  // namespace qvt::platform
