#include "data/archive_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvt::host::mpq {
namespace {

// Runs `body` on a new thread whose reads are background reads or not.
std::thread Reader(bool background, std::function<void()> body) {
  return std::thread([background, body = std::move(body)] {
    SetBackgroundReads(background);
    body();
  });
}

void WaitUntilContended(const ArchiveLock& lock) {
  while (!lock.Contended()) std::this_thread::yield();
}

// With the lock held, a background reader and then a served reader ask for it: the served
// reader gets it first, whichever of the two reached the lock first. (The background reader
// takes a free lock only while no other reader waits, so the order does not depend on timing.)
TEST(ArchiveLock, AWaitingServedReaderGoesBeforeBackgroundReaders) {
  ArchiveLock lock;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const char* who) {
    std::lock_guard guard(orderMutex);
    order.push_back(who);
  };
  lock.lock();
  EXPECT_FALSE(lock.Contended());
  std::thread background = Reader(true, [&] {
    std::lock_guard guard(lock);
    note("background");
  });
  std::thread served = Reader(false, [&] {
    std::lock_guard guard(lock);
    note("served");
  });
  WaitUntilContended(lock);
  lock.unlock();
  served.join();
  background.join();
  EXPECT_EQ(order, (std::vector<std::string>{"served", "background"}));
  EXPECT_FALSE(lock.Contended());
}

// A holder that yields lets the waiting reader in before it takes the lock again, whether the
// holder reads in the background or not.
TEST(ArchiveLock, YieldHandsTheLockToTheWaitingReader) {
  for (const bool holderBackground : {false, true}) {
    SCOPED_TRACE(holderBackground ? "background holder" : "served holder");
    ArchiveLock lock;
    std::vector<std::string> order;  // written under the lock only
    std::atomic<bool> holding{false};
    std::thread holder = Reader(holderBackground, [&] {
      std::unique_lock guard(lock);
      order.push_back("holder piece 1");
      holding = true;
      WaitUntilContended(lock);
      lock.Yield();
      order.push_back("holder piece 2");
    });
    while (!holding) std::this_thread::yield();
    std::thread waiter = Reader(false, [&] {
      std::lock_guard guard(lock);
      order.push_back("waiter");
    });
    holder.join();
    waiter.join();
    EXPECT_EQ(order, (std::vector<std::string>{"holder piece 1", "waiter", "holder piece 2"}));
  }
}

// Mutual exclusion under load: eight threads, half of them background readers, some
// yielding in the middle of their turn, update unguarded counters only under the lock.
TEST(ArchiveLock, EightThreadsNeverHoldItTogether) {
  ArchiveLock lock;
  int inside = 0;
  uint64_t count = 0;
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  constexpr int kRounds = 20000;
  for (int t = 0; t < 8; ++t) {
    threads.push_back(Reader(t % 2 == 1, [&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock guard(lock);
        if (++inside != 1) ++overlaps;
        ++count;
        --inside;
        if ((i + t) % 7 == 0 && lock.Contended()) lock.Yield();
        if (++inside != 1) ++overlaps;
        --inside;
      }
    }));
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(count, 8u * kRounds);
  EXPECT_FALSE(lock.Contended());
}

}  // namespace
}  // namespace qvt::host::mpq
