#include "platform/events.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/shared_memory.h"

namespace qvt::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string UniqueName(const char* tag) {
  return "Local\\qvt_evtest_" + std::to_string(getpid()) + "_" + tag;
}

template <typename Predicate>
bool PollUntil(Predicate done, int timeoutMs = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Runs `body` in a child process whose exit status is body's result.
template <typename Body>
pid_t Spawn(Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit status; -1 when it did not end in time (it is killed then).
int Reap(pid_t pid, int timeoutMs = 20000) {
  int status = 0;
  const bool ended = PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The scheduler state letter of a process ('S' while it sleeps in the kernel).
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Shared bookkeeping between the test and its children.
struct Board {
  std::atomic<uint32_t> ready;
  std::atomic<uint32_t> stop;
  std::atomic<uint32_t> consumed[8];
};

class SharedBoard {
 public:
  SharedBoard() : name_(UniqueName("board")) {
    EXPECT_TRUE(OpenOrCreateSharedMemory(name_, sizeof(Board), memory_));
  }
  ~SharedBoard() {
    CloseSharedMemory(memory_);
    UnlinkSharedName(name_);
  }
  Board& operator*() { return *reinterpret_cast<Board*>(memory_.view); }
  Board* operator->() { return reinterpret_cast<Board*>(memory_.view); }

 private:
  std::string name_;
  SharedMemory memory_;
};

// Events created under unique names, closed and unlinked at the end.
class NamedEvents {
 public:
  NamedEvents(const char* tag, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      names_.push_back(UniqueName(tag) + "_" + std::to_string(i));
      events_.emplace_back();
      EXPECT_TRUE(OpenOrCreateEvent(names_.back(), events_.back()));
    }
  }
  ~NamedEvents() {
    for (Event& event : events_) CloseEvent(event);
    for (const std::string& name : names_) UnlinkSharedName(name);
  }
  Event& operator[](size_t i) { return events_[i]; }
  const Event* data() const { return events_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(events_.size()); }
  const std::string& name(size_t i) const { return names_[i]; }

 private:
  std::vector<std::string> names_;
  std::vector<Event> events_;
};

TEST(EventsTest, AWaitConsumesTheSignalAndSetsBeforeAWaitCollapse) {
  NamedEvents ev("collapse", 1);
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::TimedOut);  // a new event is not signalled
  ASSERT_TRUE(SetEvent(ev[0]));
  ASSERT_TRUE(SetEvent(ev[0]));
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::Signalled);
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::TimedOut);
  EXPECT_EQ(WaitEvent(ev[0], 20), WaitResult::TimedOut);
}

// The futex word is the interface a peer written independently relies on.
TEST(EventsTest, TheEventIsAFourByteObjectHoldingTheFutexWord) {
  NamedEvents ev("word", 1);
  struct stat st {};
  const std::string path = "/dev/shm/qvt_evtest_" + std::to_string(getpid()) + "_word_0";
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SharedMemory peer;
  ASSERT_TRUE(OpenSharedMemory(ev.name(0), peer));
  auto* word = reinterpret_cast<std::atomic<uint32_t>*>(peer.view);
  EXPECT_EQ(word->load(), 0u);
  ASSERT_TRUE(SetEvent(ev[0]));
  EXPECT_EQ(word->load(), 1u);
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::Signalled);
  EXPECT_EQ(word->load(), 0u);
  word->store(1);  // a peer's set
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::Signalled);
  CloseSharedMemory(peer);
}

TEST(EventsTest, OpeningByNameSharesTheStateAndAMissingNameFails) {
  NamedEvents ev("shared", 1);
  ASSERT_TRUE(SetEvent(ev[0]));
  Event again;
  ASSERT_TRUE(OpenOrCreateEvent(ev.name(0), again));  // an existing event keeps its signal
  Event opened;
  ASSERT_TRUE(OpenEvent(ev.name(0), opened));
  EXPECT_EQ(WaitEvent(opened, 0), WaitResult::Signalled);
  EXPECT_EQ(WaitEvent(again, 0), WaitResult::TimedOut);
  CloseEvent(again);
  CloseEvent(opened);

  Event missing;
  EXPECT_FALSE(OpenEvent(UniqueName("missing"), missing));
  EXPECT_EQ(missing.native, nullptr);
}

TEST(EventsTest, WaitAnyTakesTheLowestSignalledIndexFirst) {
  NamedEvents ev("lowest", 4);
  ASSERT_TRUE(SetEvent(ev[3]));
  ASSERT_TRUE(SetEvent(ev[1]));
  ASSERT_TRUE(SetEvent(ev[2]));
  EXPECT_EQ(WaitAnyEvent(ev.data(), 4, kInfinite), 1u);
  EXPECT_EQ(WaitAnyEvent(ev.data(), 4, kInfinite), 2u);
  EXPECT_EQ(WaitAnyEvent(ev.data(), 4, kInfinite), 3u);
  EXPECT_EQ(WaitAnyEvent(ev.data(), 4, 0), kWaitTimeout);
  EXPECT_EQ(WaitAnyEvent(ev.data(), 4, 20), kWaitTimeout);
}

TEST(EventsTest, WaitAnyRejectsEmptyAndOversizedSets) {
  NamedEvents ev("sizes", 1);
  EXPECT_EQ(WaitAnyEvent(ev.data(), 0, 0), kWaitFailed);
  EXPECT_EQ(LastErrorCode(), static_cast<uint32_t>(EINVAL));
  std::vector<Event> many(kMaxWaitEvents + 1, ev[0]);
  EXPECT_EQ(WaitAnyEvent(many.data(), kMaxWaitEvents + 1, 0), kWaitFailed);
  EXPECT_EQ(LastErrorCode(), static_cast<uint32_t>(EINVAL));
}

enum class WaitKind { Single, Any };

// A waiter asleep in the kernel in another process is woken by a set. A process-private
// futex on either side would leave it asleep until its time-out.
class CrossProcessWakeTest : public testing::TestWithParam<WaitKind> {};

TEST_P(CrossProcessWakeTest, ASetWakesAWaiterSleepingInAnotherProcess) {
  SharedBoard board;
  NamedEvents ev("wake", 3);
  const WaitKind kind = GetParam();
  // Without a time-out of its own: a missed wake leaves the child asleep until Reap gives up.
  const pid_t child = Spawn([&] {
    board->ready.store(1);
    if (kind == WaitKind::Single)
      return WaitEvent(ev[2], kInfinite) == WaitResult::Signalled ? 0 : 1;
    return WaitAnyEvent(ev.data(), 3, kInfinite) == 2u ? 0 : 1;
  });
  ASSERT_TRUE(PollUntil([&] { return board->ready.load() == 1 && ProcessState(child) == 'S'; }));
  ASSERT_TRUE(SetEvent(ev[2]));
  EXPECT_EQ(Reap(child, 10000), 0);
  EXPECT_EQ(WaitAnyEvent(ev.data(), 3, 0), kWaitTimeout);
}

// Each set releases exactly one of several sleeping waiters: a set that woke and satisfied
// them all would leave later sets unconsumed.
TEST_P(CrossProcessWakeTest, EachSetReleasesExactlyOneOfSeveralWaiters) {
  SharedBoard board;
  NamedEvents ev("one", 2);
  const WaitKind kind = GetParam();
  constexpr int kWaiters = 3;
  std::vector<pid_t> children;
  for (int i = 0; i < kWaiters; ++i) {
    children.push_back(Spawn([&] {
      board->ready.fetch_add(1);
      const bool woken = kind == WaitKind::Single ? WaitEvent(ev[1], 15000) == WaitResult::Signalled
                                                  : WaitAnyEvent(ev.data(), 2, 15000) == 1u;
      board->consumed[0].fetch_add(1);
      return woken ? 0 : 1;
    }));
  }
  ASSERT_TRUE(PollUntil([&] {
    if (board->ready.load() != kWaiters) return false;
    for (pid_t child : children) {
      if (ProcessState(child) != 'S') return false;
    }
    return true;
  }));
  for (uint32_t k = 1; k <= kWaiters; ++k) {
    ASSERT_TRUE(SetEvent(ev[1]));
    ASSERT_TRUE(PollUntil([&] { return board->consumed[0].load() >= k; }));
  }
  for (pid_t child : children) EXPECT_EQ(Reap(child), 0);
  EXPECT_EQ(board->consumed[0].load(), static_cast<uint32_t>(kWaiters));
  EXPECT_EQ(WaitAnyEvent(ev.data(), 2, 0), kWaitTimeout);
}

INSTANTIATE_TEST_SUITE_P(Waits, CrossProcessWakeTest,
                         testing::Values(WaitKind::Single, WaitKind::Any));

// Several processes wait for any of four events while all four are set round after round:
// every signal is taken exactly once.
TEST(EventsTest, EverySignalHasExactlyOneConsumerAcrossProcesses) {
  SharedBoard board;
  NamedEvents ev("consumers", 4);
  constexpr int kWaiters = 3;
  constexpr uint32_t kRounds = 1500;
  std::vector<pid_t> children;
  for (int i = 0; i < kWaiters; ++i) {
    children.push_back(Spawn([&] {
      for (;;) {
        const uint32_t index = WaitAnyEvent(ev.data(), 4, 15000);
        if (index >= 4) return 1;
        if (board->stop.load() != 0) return 0;
        board->consumed[index].fetch_add(1);
      }
    }));
  }
  auto total = [&] {
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += board->consumed[i].load();
    return sum;
  };
  for (uint32_t round = 1; round <= kRounds; ++round) {
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(SetEvent(ev[i]));
    ASSERT_TRUE(PollUntil([&] { return total() >= 4 * round; })) << "round " << round;
    ASSERT_EQ(total(), 4 * round) << "a signal was taken twice in round " << round;
  }
  board->stop.store(1);
  for (pid_t child : children) {
    // Keep setting until this child has seen the stop flag.
    int status = 0;
    ASSERT_TRUE(PollUntil([&] {
      SetEvent(ev[0]);
      return waitpid(child, &status, WNOHANG) == child;
    }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(board->consumed[i].load(), kRounds) << "event " << i;
}

}  // namespace
}  // namespace qvt::platform
