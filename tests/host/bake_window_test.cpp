#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/bake_window.h"

namespace qvt::host::bake {
namespace {

using namespace std::chrono_literals;

struct Result {
  size_t item = 0;
  uint64_t bytes = 0;
  uint64_t HeldBytes() const { return bytes; }
};

// Workers finish in any order; the writer gets every result in item order, and the window
// never runs further ahead than its bounds allow.
TEST(BakeWindow, ResultsComeInOrderWithinTheBounds) {
  struct Case {
    size_t count;
    size_t barrier;
    size_t maxAhead;
    uint64_t maxHeld;
    int workers;
  };
  const Case cases[] = {
      {200, 200, 4, 1u << 30, 4},  // bounded by the count ahead
      {200, 150, 6, 1000, 3},      // by the bytes held, with a barrier
      {50, 0, 3, 1u << 30, 2},     // every item behind the barrier
      {1, 1, 1, 0, 5},             // one item, nothing may be held
      {300, 120, 2, 1u << 30, 8},  // more workers than places: each free place wakes one
  };
  for (const Case& c : cases) {
    OrderedWindow<Result> window(c.count, c.barrier, c.maxAhead, c.maxHeld);
    std::atomic<size_t> finishedBeforeBarrier{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < c.workers; ++w) {
      workers.emplace_back([&, w] {
        while (const std::optional<size_t> item = window.Claim()) {
          if (*item >= window.Taken() + c.maxAhead) bad = true;
          if (*item >= c.barrier && finishedBeforeBarrier.load() != c.barrier) bad = true;
          std::this_thread::sleep_for(std::chrono::microseconds((*item * 7 + w * 13) % 50));
          if (*item < c.barrier) ++finishedBeforeBarrier;
          window.Finish(*item, Result{*item, 400});
        }
      });
    }
    for (size_t next = 0; next < c.count;) {
      const std::optional<Result> result = window.TakeNext(10ms);
      if (!result) continue;
      EXPECT_EQ(result->item, next);
      ++next;
    }
    EXPECT_FALSE(window.TakeNext(1ms).has_value());
    for (std::thread& worker : workers) worker.join();
    EXPECT_FALSE(bad.load()) << c.count << " " << c.barrier;
    EXPECT_EQ(window.Taken(), c.count);
  }
}

// Once stopped, workers waiting for an item get none.
TEST(BakeWindow, StopReleasesWaitingWorkers) {
  OrderedWindow<Result> window(10, 10, 2, 1u << 30);
  ASSERT_EQ(window.Claim(), 0u);
  ASSERT_EQ(window.Claim(), 1u);
  std::thread worker([&] { EXPECT_FALSE(window.Claim().has_value()); });
  std::this_thread::sleep_for(5ms);
  window.Stop();
  worker.join();
  EXPECT_FALSE(window.TakeNext(1ms).has_value());
}

}  // namespace
}  // namespace qvt::host::bake
