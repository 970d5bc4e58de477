#include "platform/events.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <fstream>
#include <sstream>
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

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The scheduler state letter in a /proc stat file ('S' while it sleeps in the kernel).
char StateIn(const std::string& statPath) {
  const std::string text = ReadText(statPath);
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

char ProcessState(pid_t pid) { return StateIn("/proc/" + std::to_string(pid) + "/stat"); }

// The same for a thread of this process.
char ThreadState(pid_t tid) { return StateIn("/proc/self/task/" + std::to_string(tid) + "/stat"); }

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// futex_waitv(2); older system headers may not name it.
constexpr long kSysFutexWaitv = 449;

bool KernelHasFutexWaitv() {
  return syscall(kSysFutexWaitv, nullptr, 0, 0, nullptr, 0) != 0 && errno != ENOSYS;
}

// The system call a thread sleeps in and its first argument, from a /proc syscall file;
// {-1, 0} while it runs.
struct BlockedCall {
  long number = -1;
  uintptr_t firstArgument = 0;
};
BlockedCall BlockedCallIn(const std::string& syscallPath) {
  std::istringstream in(ReadText(syscallPath));
  BlockedCall call;
  if (!(in >> call.number)) return BlockedCall{};
  in >> std::hex >> call.firstArgument;
  return call;
}
BlockedCall ThreadBlockedCall(pid_t tid) {
  return BlockedCallIn("/proc/self/task/" + std::to_string(tid) + "/syscall");
}
BlockedCall ProcessBlockedCall(pid_t pid) {
  return BlockedCallIn("/proc/" + std::to_string(pid) + "/syscall");
}

// Makes the system call `number` fail with `error` for the calling thread.
bool DenySystemCall(long number, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Makes futex_waitv fail with ENOSYS for the calling thread, as on kernels before 5.16.
bool DenyFutexWaitv() { return DenySystemCall(kSysFutexWaitv, ENOSYS); }

// Makes the shared-memory object of `name` as another local user could have made it before
// this process: `size` bytes with access `mode`.
bool PreCreate(const std::string& name, size_t size, mode_t mode) {
  const std::string object = "/" + name.substr(std::string("Local\\").size());
  const int fd = shm_open(object.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 && fchmod(fd, mode) == 0;
  close(fd);
  return ok;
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

// How a test waits: for one event, or for any of several, in the normal form or in the form
// for kernels without futex_waitv.
enum class WaitKind { Single, Any, AnyFallback };

const char* NameOf(WaitKind kind) {
  switch (kind) {
    case WaitKind::Single: return "Single";
    case WaitKind::Any: return "Any";
    case WaitKind::AnyFallback: return "AnyFallback";
  }
  return "?";
}
void PrintTo(WaitKind kind, std::ostream* out) { *out << NameOf(kind); }
std::string WaitKindName(const testing::TestParamInfo<WaitKind>& info) {
  return NameOf(info.param);
}

class WaitKindTest : public testing::TestWithParam<WaitKind> {
 protected:
  void SetUp() override { UseWaitAnyFallbackForTesting(GetParam() == WaitKind::AnyFallback); }
  void TearDown() override { UseWaitAnyFallbackForTesting(false); }
};

// Tests of the wait for any, run in both of its forms.
class WaitAnyTest : public WaitKindTest {};
INSTANTIATE_TEST_SUITE_P(Forms, WaitAnyTest, testing::Values(WaitKind::Any, WaitKind::AnyFallback),
                         WaitKindName);

TEST(EventsTest, AWaitConsumesTheSignalAndSetsBeforeAWaitCollapse) {
  NamedEvents ev("collapse", 1);
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::TimedOut);  // a new event is not signalled
  ASSERT_TRUE(SetEvent(ev[0]));
  ASSERT_TRUE(SetEvent(ev[0]));
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::Signalled);
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::TimedOut);
  EXPECT_EQ(WaitEvent(ev[0], 20), WaitResult::TimedOut);
}

TEST(EventsTest, AResetClearsTheSignal) {
  NamedEvents ev("reset", 1);
  ASSERT_TRUE(SetEvent(ev[0]));
  ASSERT_TRUE(ResetEvent(ev[0]));
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::TimedOut);
  ASSERT_TRUE(ResetEvent(ev[0]));  // an event that is not signalled stays so
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::TimedOut);
  EXPECT_FALSE(ResetEvent(Event{}));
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

// /dev/shm is open to every local user: an event object someone else could read or set is
// refused, by the side that creates events and by the side that opens them.
TEST(EventsTest, AnEventObjectOpenToOtherUsersIsRefused) {
  const std::string name = UniqueName("foreign");
  ASSERT_TRUE(PreCreate(name, 4, 0666));
  Event event;
  EXPECT_FALSE(OpenOrCreateEvent(name, event));
  EXPECT_EQ(LastErrorCode(), static_cast<uint32_t>(EACCES));
  EXPECT_FALSE(OpenEvent(name, event));
  EXPECT_EQ(LastErrorCode(), static_cast<uint32_t>(EACCES));
  EXPECT_EQ(event.native, nullptr);
  UnlinkSharedName(name);
}

// An event maps only its word: closing it leaves nothing of the object mapped, however large
// the object is.
TEST(EventsTest, ClosingAnEventUnmapsAllOfALargerObject) {
  const std::string name = UniqueName("large");
  const std::string mapsEntry = "/dev/shm/qvt_evtest_" + std::to_string(getpid()) + "_large\n";
  ASSERT_TRUE(PreCreate(name, 3 * 4096 + 100, 0600));
  auto mapped = [&] { return ReadText("/proc/self/maps").find(mapsEntry) != std::string::npos; };
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "OpenOrCreateEvent" : "OpenEvent");
    Event event;
    ASSERT_TRUE(create ? OpenOrCreateEvent(name, event) : OpenEvent(name, event));
    EXPECT_TRUE(mapped());
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitEvent(event, 0), WaitResult::Signalled);
    CloseEvent(event);
    EXPECT_FALSE(mapped());
  }
  UnlinkSharedName(name);
}

TEST_P(WaitAnyTest, TakesTheLowestSignalledIndexFirst) {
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

// Idle workers that each take one event of a set at a time and then stay busy until the
// test lets them go. Stopped and joined at the end, whatever the test's outcome.
class BusyWorkers {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  BusyWorkers(const NamedEvents& events, uint32_t count) : events_(events), slots_(count) {
    for (Slot& slot : slots_) threads_.emplace_back([this, &slot] { Run(slot); });
  }
  ~BusyWorkers() {
    stop_.store(true);
    for (Slot& slot : slots_) slot.release.store(true);
    for (size_t i = 0; i < threads_.size(); ++i) {
      // A worker asleep in a wait needs a signal to see the stop.
      PollUntil([&] {
        for (uint32_t e = 0; e < events_.size(); ++e) SetEvent(events_.data()[e]);
        return slots_[i].done.load();
      });
      threads_[i].join();
    }
  }

  // True once every worker sleeps in the kernel inside its wait.
  bool AllAsleepInWait() const {
    for (const Slot& slot : slots_) {
      if (!slot.waiting.load() || ThreadState(slot.tid.load()) != 'S') return false;
    }
    return true;
  }
  // The indexes taken since the last Release, in worker order; kNone for a worker that took
  // nothing.
  std::vector<uint32_t> Taken() const {
    std::vector<uint32_t> taken;
    for (const Slot& slot : slots_) taken.push_back(slot.taken.load());
    return taken;
  }
  bool Failed() const { return failed_.load(); }
  void ReleaseAll() {
    for (Slot& slot : slots_) {
      slot.taken.store(kNone);
      slot.release.store(true);
    }
  }

 private:
  struct Slot {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> waiting{false};
    std::atomic<uint32_t> taken{kNone};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
  };

  void Run(Slot& slot) {
    slot.tid.store(CurrentThreadId());
    while (!stop_.load()) {
      slot.waiting.store(true);
      const uint32_t index = WaitAnyEvent(events_.data(), events_.size(), 30000);
      slot.waiting.store(false);
      if (stop_.load()) break;
      if (index >= events_.size()) {
        failed_.store(true);
        break;
      }
      slot.taken.store(index);
      while (!slot.release.exchange(false)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    slot.done.store(true);
  }

  const NamedEvents& events_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
};

// The normal form sleeps on every word at once; the fallback sleeps on the first word alone.
TEST_P(WaitAnyTest, SleepsInTheKernelCallOfItsForm) {
  NamedEvents ev("form", 2);
  std::atomic<pid_t> tid{0};
  std::atomic<uint32_t> taken{kWaitFailed};
  std::thread waiter([&] {
    tid.store(CurrentThreadId());
    taken.store(WaitAnyEvent(ev.data(), 2, 20000));
  });
  const bool allWords = GetParam() == WaitKind::Any && KernelHasFutexWaitv();
  BlockedCall call;
  const bool asleep = PollUntil([&] {
    call = tid.load() == 0 ? BlockedCall{} : ThreadBlockedCall(tid.load());
    return call.number == (allWords ? kSysFutexWaitv : SYS_futex);
  });
  EXPECT_TRUE(asleep) << "sleeping in system call " << call.number;
  if (!allWords) {
    EXPECT_EQ(call.firstArgument, reinterpret_cast<uintptr_t>(ev[0].native));
  }
  ASSERT_TRUE(SetEvent(ev[1]));
  waiter.join();
  EXPECT_EQ(taken.load(), 1u);
}

// On kernels before 5.16 futex_waitv fails with ENOSYS; a wait for any must still serve. A
// seccomp filter makes the call fail so in a child process.
TEST(EventsTest, AWaitForAnyWorksWhereTheKernelHasNoFutexWaitv) {
  SharedBoard board;
  NamedEvents ev("nosys", 2);
  const pid_t child = Spawn([&] {
    if (!DenyFutexWaitv()) return 2;
    board->ready.store(1);
    return WaitAnyEvent(ev.data(), 2, 20000) == 1u ? 0 : 1;
  });
  // Set once the child sleeps in the fallback's wait (or has given up).
  ASSERT_TRUE(PollUntil([&] {
    return ProcessState(child) == 'Z' ||
           (board->ready.load() == 1 && ProcessBlockedCall(child).number == SYS_futex);
  }));
  ASSERT_TRUE(SetEvent(ev[1]));
  const int status = Reap(child);
  if (status == 2) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(status, 0);
}

// Two idle workers wait for any of two events; the set of event 0 keeps its taker busy, and
// the set of event 1 right after it must wake the other worker. futex_waitv leaves a woken
// waiter queued on its other words until it runs, so the second set's single wake can land
// on the waiter the first set already woke.
TEST_P(WaitAnyTest, BackToBackSetsWakeTwoIdleWaiters) {
  NamedEvents ev("handoff", 2);
  BusyWorkers workers(ev, 2);
  for (int round = 1; round <= 50; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(PollUntil([&] { return workers.AllAsleepInWait(); }));
    ASSERT_TRUE(SetEvent(ev[0]));
    ASSERT_TRUE(SetEvent(ev[1]));
    ASSERT_TRUE(PollUntil(
        [&] {
          const std::vector<uint32_t> taken = workers.Taken();
          return taken[0] != BusyWorkers::kNone && taken[1] != BusyWorkers::kNone;
        },
        5000))
        << "one set was taken while the other waited for the busy worker";
    std::vector<uint32_t> taken = workers.Taken();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<uint32_t>{0, 1}));
    workers.ReleaseAll();
  }
  EXPECT_FALSE(workers.Failed());
}

// A waiter asleep in the kernel in another process is woken by a set. A process-private
// futex on either side would leave it asleep until its time-out.
class CrossProcessWakeTest : public WaitKindTest {};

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

// A set makes the wake system call only when a waiter may sleep: in a process whose futex
// calls are denied, a set that needs no wake succeeds and one that needs it fails.
TEST(EventsTest, ASetMakesTheWakeCallOnlyWhenAWaiterMaySleep) {
  NamedEvents ev("nowake", 1);
  auto setWithoutFutex = [&] {
    return Reap(Spawn([&] {
      if (!DenySystemCall(SYS_futex, EPERM)) return 2;
      return SetEvent(ev[0]) ? 0 : 1;
    }));
  };
  // A wait that slept and timed out leaves the word marked: a waiter may still sleep.
  EXPECT_EQ(WaitEvent(ev[0], 20), WaitResult::TimedOut);
  const int marked = setWithoutFutex();
  if (marked == 2) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(marked, 1) << "the set skipped the wake of a possible sleeper";
  // That set stored its signal before the wake failed; a normal set clears the mark.
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::Signalled);
  ASSERT_TRUE(SetEvent(ev[0]));
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::Signalled);
  // Nobody sleeps now: no wake call.
  EXPECT_EQ(setWithoutFutex(), 0);
  EXPECT_EQ(WaitEvent(ev[0], 0), WaitResult::Signalled);
}

// Waiters asleep in other processes and sets from this one, or from a peer that sets the word
// the plain way (store 1, wake one): every set releases exactly one waiter, none is missed.
struct WakeCase {
  const char* name;
  int waiters;
  bool waitAny;
  bool plainPeerSets;  // the first set is a peer's plain store of 1 and wake
};

void PrintTo(const WakeCase& c, std::ostream* out) { *out << c.name; }

class CrossProcessWakeTable : public testing::TestWithParam<WakeCase> {};

TEST_P(CrossProcessWakeTable, EverySetReleasesOneSleeper) {
  const WakeCase& c = GetParam();
  SharedBoard board;
  NamedEvents ev("table", 2);
  std::vector<pid_t> children;
  for (int i = 0; i < c.waiters; ++i) {
    children.push_back(Spawn([&] {
      board->ready.fetch_add(1);
      const bool woken = c.waitAny ? WaitAnyEvent(ev.data(), 2, 15000) == 1u
                                   : WaitEvent(ev[1], 15000) == WaitResult::Signalled;
      board->consumed[0].fetch_add(1);
      return woken ? 0 : 1;
    }));
  }
  auto allAsleep = [&] {
    if (board->ready.load() != static_cast<uint32_t>(c.waiters)) return false;
    for (pid_t child : children) {
      if (ProcessState(child) != 'S') return false;
    }
    return true;
  };
  ASSERT_TRUE(PollUntil(allAsleep));
  for (int k = 1; k <= c.waiters; ++k) {
    if (k == 1 && c.plainPeerSets) {
      auto* word = static_cast<uint32_t*>(ev[1].native);
      std::atomic_ref<uint32_t>(*word).store(1, std::memory_order_release);
      syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    } else {
      ASSERT_TRUE(SetEvent(ev[1]));
    }
    ASSERT_TRUE(PollUntil([&] { return board->consumed[0].load() >= static_cast<uint32_t>(k); }))
        << "set " << k << " released nobody";
    // The one release stays one: give a second waiter time to take a signal it should not see.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(board->consumed[0].load(), static_cast<uint32_t>(k));
  }
  for (pid_t child : children) EXPECT_EQ(Reap(child), 0);
  EXPECT_EQ(WaitEvent(ev[1], 0), WaitResult::TimedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossProcessWakeTable,
    testing::Values(WakeCase{"OneSleeper", 1, false, false},
                    WakeCase{"TwoSleepersOneSetEach", 2, false, false},
                    WakeCase{"TwoSleepersForAnyOneSetEach", 2, true, false},
                    WakeCase{"PlainPeerSetThenOurs", 2, false, true},
                    WakeCase{"PlainPeerSetThenOursForAny", 3, true, true}),
    [](const testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Waits, CrossProcessWakeTest,
                         testing::Values(WaitKind::Single, WaitKind::Any, WaitKind::AnyFallback),
                         WaitKindName);

// Several processes wait for any of four events while all four are set round after round:
// every signal is taken exactly once.
TEST_P(WaitAnyTest, EverySignalHasExactlyOneConsumerAcrossProcesses) {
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

// A waiter that took a signal while polling stays counted among the pollers: a set meanwhile
// skips its wake and leaves the signal to it. It either comes back and takes the signal
// itself, or leaves its poll, and then the sleeper the set passed over is woken.
TEST(EventsTest, AKeptPollTakesTheSignalsSetMeanwhileOrWakesASleeperWhenLeft) {
  for (const bool comesBack : {true, false}) {
    SCOPED_TRACE(comesBack ? "comes back" : "leaves");
    NamedEvents ev(comesBack ? "keep_back" : "keep_leave", 2);
    SpinGate gate(1);  // the kept poll holds the only place: the other waiter sleeps at once
    PollState kept;
    ASSERT_TRUE(SetEvent(ev[0]));
    ASSERT_EQ(WaitAnyEvent(ev.data(), 2, 20000, &gate, &kept), 0u);
    // Taken at once, without polling: nothing is kept yet. The next one is taken polling.
    EXPECT_FALSE(kept.joined);
    // A set while the wait polls (bits 8-15 of the word count the pollers); a busy machine
    // may let the poll end first, so that is tried again.
    for (int attempt = 0; attempt < 1000 && !kept.joined; ++attempt) {
      std::atomic<bool> watching{false};
      std::atomic<bool> stop{false};
      std::thread setter([&] {
        const std::atomic_ref<uint32_t> word(*static_cast<uint32_t*>(ev[0].native));
        watching.store(true);
        while ((word.load() >> 8 & 0xFFu) == 0) {
          if (stop.load()) return;
        }
        SetEvent(ev[0]);
      });
      while (!watching.load()) {
      }
      const uint32_t index = WaitAnyEvent(ev.data(), 2, 20, &gate, &kept);
      stop.store(true);
      setter.join();
      ASSERT_TRUE(index == 0u || index == kWaitTimeout) << index;
      if (index == kWaitTimeout) WaitAnyEvent(ev.data(), 2, 0);  // a set that came late
    }
    ASSERT_TRUE(kept.joined);

    std::atomic<pid_t> tid{0};
    std::atomic<uint32_t> taken{kWaitFailed};
    std::atomic<bool> returned{false};
    PollState other;
    std::thread sleeper([&] {
      tid.store(CurrentThreadId());
      taken.store(WaitAnyEvent(ev.data(), 2, 60000, &gate, &other));  // a time-out far off
      returned.store(true);
    });
    // Asleep in the wait itself: a busy machine may show the new thread asleep elsewhere first
    // (a page it touches for the first time).
    ASSERT_TRUE(PollUntil([&] {
      return tid.load() != 0 && ThreadState(tid.load()) == 'S' &&
             (ThreadBlockedCall(tid.load()).number == kSysFutexWaitv ||
              ThreadBlockedCall(tid.load()).number == SYS_futex);
    }));
    ASSERT_TRUE(SetEvent(ev[1]));
    if (KernelHasFutexWaitv()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(returned.load()) << "the set woke the sleeper although a poller was counted (taken "
                                    << taken.load() << ")";
    }
    if (comesBack) {
      EXPECT_EQ(WaitAnyEvent(ev.data(), 2, 0, &gate, &kept), 1u);
      EXPECT_TRUE(kept.joined);
      LeavePoll(ev.data(), 2, &gate, kept);
      ASSERT_TRUE(SetEvent(ev[0]));  // the sleeper's turn: nobody polls now, so the set wakes
      sleeper.join();
      EXPECT_EQ(taken.load(), 0u);
    } else {
      LeavePoll(ev.data(), 2, &gate, kept);
      // Woken by the leave, long before its own time-out.
      const bool woke = PollUntil([&] { return returned.load(); }, 20000);
      if (!woke) SetEvent(ev[0]);  // lets it go
      sleeper.join();
      EXPECT_TRUE(woke);
      EXPECT_EQ(taken.load(), 1u);
    }
    EXPECT_FALSE(kept.joined);
    EXPECT_FALSE(other.joined);  // it slept, so it keeps nothing
    EXPECT_EQ(gate.polling.load(), 0u);
    EXPECT_EQ(WaitAnyEvent(ev.data(), 2, 0), kWaitTimeout);
  }
}

}  // namespace
}  // namespace qvt::platform
