#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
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

// Workers finish in any order; the writer gets every result in item order, the barrier holds,
// the serial items run one at a time, and the window never runs further ahead than its
// limits allow (plus the writer's own item, which is handed out whatever the limits).
TEST(BakeWindow, ResultsComeInOrderWithinTheBounds) {
  struct Case {
    size_t count;
    size_t barrier;
    std::vector<size_t> serial;
    WindowLimits limits;
    int workers;
  };
  const Case cases[] = {
      {200, 200, {}, {4, 1u << 30}, 4},              // bounded by the count ahead
      {200, 150, {}, {6, 1000}, 3},                  // by the bytes held, with a barrier
      {50, 0, {}, {3, 1u << 30}, 2},                 // every item behind the barrier
      {1, 1, {}, {1, 0}, 5},                         // one item, nothing may be held
      {300, 120, {}, {2, 1u << 30}, 8},              // more workers than places: each free place wakes one
      {300, 120, {5, 6, 7, 40, 119, 120, 299}, {}, 8},  // serial items, no limits
      {300, 120, {0, 1, 2, 3, 150, 151, 152}, {5, 2000}, 6},  // serial items far ahead of the writer
  };
  for (const Case& c : cases) {
    OrderedWindow<Result> window(c.count, c.barrier, c.serial, c.limits);
    std::vector<bool> isSerial(c.count, false);
    for (const size_t s : c.serial) isSerial[s] = true;
    std::atomic<size_t> finishedBeforeBarrier{0};
    std::atomic<size_t> claimed{0};
    std::atomic<int> serialInFlight{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < c.workers; ++w) {
      workers.emplace_back([&, w] {
        while (const std::optional<size_t> item = window.Claim()) {
          const size_t ahead = ++claimed - window.Taken();  // never more than are out
          if (ahead > c.limits.maxAhead && ahead - c.limits.maxAhead > 1) bad = true;
          if (*item >= c.barrier && finishedBeforeBarrier.load() != c.barrier) bad = true;
          if (isSerial[*item] && ++serialInFlight > 1) bad = true;
          std::this_thread::sleep_for(std::chrono::microseconds((*item * 7 + w * 13) % 50));
          if (isSerial[*item]) --serialInFlight;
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

// One thread plays workers and writer by a script of steps, each with what it must give:
//   "c<i>"  a claim gets item i; "c-" a claim gets nothing now (a worker would wait)
//   "f<i>"  item i is finished, its result holding `bytes` bytes (unless "f<i>:<bytes>")
//   "t<i>"  the writer takes item i's result; "t-" the writer has nothing to take
TEST(BakeWindow, ClaimOrderAndLimits) {
  struct Case {
    const char* what;
    size_t count;
    size_t barrier;
    std::vector<size_t> serial;
    WindowLimits limits;
    const char* script;
  };
  const Case cases[] = {
      {"without serial items, in item order up to the barrier, the rest once it is finished", 5, 3, {}, {},
       "c0 c1 c2 c- f1 f2 c- t- f0 c3 c4 c- t0 t1 t2 t- f4 t- f3 t3 t4"},
      {"serial items first within each side of the barrier, one at a time, the others beside them", 8, 5,
       {1, 3, 6}, {},
       "c1 c0 c2 c4 c- f1 c3 c- f0 f2 f4 t0 t1 t2 t- f3 c6 c5 c7 c- t3 t4 f7 t- f5 t5 t- f6 t6 t7"},
      {"a serial item past the barrier waits for it like any other", 4, 2, {2}, {},
       "c0 c1 c- f0 f1 c2 c3 t0 t1 f3 t- f2 t2 t3"},
      {"no more than maxAhead handed out and not taken", 6, 6, {}, {2, 1u << 30},
       "c0 c1 c- f1 c- f0 c- t0 c2 c- t1 c3 c- f2 f3 t2 t3 c4 c5 c- f4 f5 t4 t5"},
      {"the writer's item is handed out whatever the limits", 5, 5, {3, 4}, {2, 1u << 30},
       "c3 c0 c- f3 f0 t0 c4 c1 c- f1 t1 c2 c- f4 f2 t2 t3 t4"},
      {"no claim while the results waiting hold maxHeldBytes", 5, 5, {}, {8, 100},
       "c0 c1 c2 f1:150 c- f0:10 t0 c- t1 c3 f2:100 c- t2 c4 f3 f4 t3 t4"},
      {"with nothing held a worker may always claim", 3, 3, {}, {8, 0}, "c0 f0:5 c- t0 c1 c2 f2:5 f1:5 t1 t2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrderedWindow<Result> window(c.count, c.barrier, c.serial, c.limits);
    std::istringstream steps(c.script);
    for (std::string step; steps >> step;) {
      SCOPED_TRACE(step);
      const std::string arg = step.substr(1);
      const bool none = arg == "-";
      const size_t item = none ? 0 : std::stoul(arg);
      switch (step[0]) {
        case 'c': {
          const std::optional<size_t> claimed = window.TryClaim();
          if (none) {
            EXPECT_FALSE(claimed.has_value()) << *claimed;
          } else {
            EXPECT_EQ(claimed, item);
          }
          break;
        }
        case 'f': {
          const size_t colon = arg.find(':');
          window.Finish(item, Result{item, colon == std::string::npos ? 1 : std::stoull(arg.substr(colon + 1))});
          break;
        }
        case 't': {
          const std::optional<Result> taken = window.TakeNext(0ms);
          EXPECT_EQ(taken.has_value(), !none);
          if (taken && !none) {
            EXPECT_EQ(taken->item, item);
          }
          break;
        }
        default:
          FAIL() << "bad step";
      }
    }
    EXPECT_EQ(window.Taken(), c.count);
  }
}

// Once stopped, workers waiting for an item get none.
TEST(BakeWindow, StopReleasesWaitingWorkers) {
  OrderedWindow<Result> window(10, 10, {}, {2, 1u << 30});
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
