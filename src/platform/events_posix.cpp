#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/events.h"
#include "platform/posix/posix_object_name.h"
#include "platform/posix/shared_memory_object.h"
#include "platform/shared_memory.h"

namespace qvt::platform {
namespace {

constexpr size_t kWordSize = sizeof(uint32_t);

// How long a wait polls before it sleeps in the kernel. A round trip between two processes
// that sleep costs some 30 microseconds; one that polls, under one. Ten microseconds also
// cover the copies of a 64 KiB request and its reply.
constexpr uint64_t kSpinNanoseconds = 10000;

// futex_waitv(2) (Linux 5.16+), declared here so that older headers do not matter.
constexpr long kSysFutexWaitv = 449;
constexpr uint32_t kFutexSize32 = 2;  // FUTEX_32; no FUTEX_PRIVATE_FLAG: the word is shared
struct FutexWaiter {
  uint64_t value;
  uint64_t address;
  uint32_t flags;
  uint32_t reserved;
};
struct KernelTimespec {
  int64_t seconds;
  int64_t nanoseconds;
};
static_assert(kMaxWaitEvents <= 128, "futex_waitv takes at most 128 words");

// Kernels before 5.16 have no futex_waitv. Once one has said so (ENOSYS), waits for any of
// several events sleep on the first word alone, for at most this long at a time, and scan
// every word between sleeps: a set of the first event wakes a waiter at once, one of any
// other within this time.
constexpr long kFallbackSleepNanoseconds = 1000000;
std::atomic<bool> g_waitAnyFallback{false};

uint32_t* Word(const Event& event) { return static_cast<uint32_t*>(event.native); }

// The word's bits. A peer sets an event by storing 1 and waking one waiter; any bit outside
// the bookkeeping below counts as a signal. Waiters of this implementation also keep, in the
// same word, what a setter needs to skip the wake system call when nobody could need it:
// kAdvertise says that the word's waiters keep this bookkeeping at all (a peer's plain store
// of 1 clears it, and then every set wakes, as before); kSleep that a waiter may be asleep
// in the kernel and has not been woken since; the spinner field counts waiters that poll the
// word and will take its signal without a wake. A setter wakes only when the word does not
// advertise, or when a waiter may sleep and nobody polls, like the unlock of a futex-based
// mutex. The spinner count may be too low (a peer's store or a reset cleared it; a decrement
// stops at 0), never too high, so a count above 0 always means a waiter that will take the
// signal or pass its wake on.
constexpr uint32_t kSignal = 1u;
constexpr uint32_t kSpinShift = 8;
constexpr uint32_t kSpinUnit = 1u << kSpinShift;
constexpr uint32_t kSpinMask = 0xFFu << kSpinShift;
constexpr uint32_t kSleep = 1u << 30;
constexpr uint32_t kAdvertise = 1u << 31;
constexpr uint32_t kSignalBits = ~(kSpinMask | kSleep | kAdvertise);

uint32_t Spinners(uint32_t value) { return (value & kSpinMask) >> kSpinShift; }
bool Signalled(uint32_t value) { return (value & kSignalBits) != 0; }

std::atomic_ref<uint32_t> Atom(uint32_t* word) { return std::atomic_ref<uint32_t>(*word); }

uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Takes the signal of one word. Only 1 is a signal by contract; any other signal bit a peer
// left behind is consumed as one too, since a word that keeps such a bit would make every
// futex sleep on it return at once and the wait spin forever. The bookkeeping bits stay.
bool TryConsume(uint32_t* word) {
  std::atomic_ref<uint32_t> atom = Atom(word);
  uint32_t seen = atom.load(std::memory_order_relaxed);
  while (Signalled(seen)) {
    if (atom.compare_exchange_weak(seen, seen & ~kSignalBits, std::memory_order_acquire,
                                   std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// The lowest index whose signal this call took, or count when none was signalled.
uint32_t ConsumeLowest(const Event* events, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (TryConsume(Word(events[i]))) return i;
  }
  return count;
}

long WakeOne(uint32_t* word) {
  return syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Counts this waiter among the word's spinners; false when the field is full (the waiter
// then polls uncounted, which only costs setters a wake).
bool JoinSpinners(uint32_t* word) {
  std::atomic_ref<uint32_t> atom = Atom(word);
  uint32_t seen = atom.load(std::memory_order_relaxed);
  for (;;) {
    if (Spinners(seen) == 0xFFu) return false;
    if (atom.compare_exchange_weak(seen, (seen + kSpinUnit) | kAdvertise,
                                   std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return true;
    }
  }
}

// Takes this waiter out of the word's spinners and returns the word as it left it.
uint32_t LeaveSpinners(uint32_t* word) {
  std::atomic_ref<uint32_t> atom = Atom(word);
  uint32_t seen = atom.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t next = Spinners(seen) > 0 ? seen - kSpinUnit : seen;
    if (atom.compare_exchange_weak(seen, next, std::memory_order_acq_rel,
                                   std::memory_order_relaxed)) {
      return next;
    }
  }
}

// A signal that nobody will take without a wake: set while a waiter may sleep, and its
// setter skipped the wake because of spinners that have all gone.
bool Stranded(uint32_t value) {
  return Signalled(value) && (value & kSleep) != 0 && Spinners(value) == 0;
}

// Marks the word as slept on; returns the value the sleep must find in it.
uint32_t AnnounceSleep(uint32_t* word) {
  return Atom(word).fetch_or(kSleep | kAdvertise, std::memory_order_acq_rel) | kSleep |
         kAdvertise;
}

// A setter that woke a sleeper cleared kSleep; other waiters may sleep on. A waiter that
// slept and leaves its wait (with a signal or without) sets the flag again, as a futex-based
// mutex taken after a sleep stays marked contended: at worst the next set wakes nobody.
void RestoreSleep(const Event* events, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    Atom(Word(events[i])).fetch_or(kSleep | kAdvertise, std::memory_order_acq_rel);
  }
}

// After a wait that slept in the kernel took the signal of `taken`: wakes one sleeper of
// every other word that is still signalled and polled by nobody. futex_waitv leaves a waiter
// it woke through one word queued on its other words until that waiter runs; a set of
// another word in that time can spend its single wake on this waiter, which is already
// awake and takes only one signal, while an idle waiter sleeps on beside a signalled word.
// Passing the wake on makes up for that. A wait that never slept was queued nowhere and can
// have absorbed nothing.
void PassOnWakes(const Event* events, uint32_t count, uint32_t taken) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i == taken) continue;
    uint32_t* word = Word(events[i]);
    const uint32_t value = Atom(word).load(std::memory_order_acquire);
    if (Signalled(value) && Spinners(value) == 0) WakeOne(word);
  }
}

// Takes a polling place of the gate; false when all are taken.
bool PassGate(SpinGate& gate) {
  if (gate.polling.fetch_add(1, std::memory_order_acq_rel) < gate.limit) return true;
  gate.polling.fetch_sub(1, std::memory_order_acq_rel);
  return false;
}

class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs)
      : infinite_(timeoutMs == kInfinite),
        end_(MonotonicNanoseconds() + static_cast<uint64_t>(timeoutMs) * 1000000ull) {}

  bool Infinite() const { return infinite_; }
  bool Expired() const { return !infinite_ && MonotonicNanoseconds() >= end_; }
  uint64_t End() const { return end_; }

  // The time left; false when none is.
  bool Remaining(timespec& left) const {
    const uint64_t now = MonotonicNanoseconds();
    if (now >= end_) return false;
    const uint64_t rest = end_ - now;
    left.tv_sec = static_cast<time_t>(rest / 1000000000ull);
    left.tv_nsec = static_cast<long>(rest % 1000000000ull);
    return true;
  }

 private:
  bool infinite_;
  uint64_t end_;
};

// Polls `take` for a few microseconds (never past the deadline); true when it succeeded.
template <typename Take>
bool Spin(const Deadline& deadline, Take take) {
  uint64_t stop = MonotonicNanoseconds() + kSpinNanoseconds;
  if (!deadline.Infinite() && deadline.End() < stop) stop = deadline.End();
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (take()) return true;
      CpuRelax();
    }
    if (MonotonicNanoseconds() >= stop) return false;
  }
}

bool IsRetryable(int error) { return error == EAGAIN || error == EINTR || error == ETIMEDOUT; }

// One sleep of a wait for any of `count` words, until one of them may have been set or the
// deadline passes. False when the sleep failed for another reason than those.
bool SleepOnWords(const FutexWaiter* waiters, uint32_t count, const Deadline& deadline) {
  if (!g_waitAnyFallback.load(std::memory_order_relaxed)) {
    KernelTimespec end{static_cast<int64_t>(deadline.End() / 1000000000ull),
                       static_cast<int64_t>(deadline.End() % 1000000000ull)};
    const long rc = syscall(kSysFutexWaitv, waiters, count, 0, deadline.Infinite() ? nullptr : &end,
                            CLOCK_MONOTONIC);
    // A non-negative result names the word that woke us; the caller's scan decides what to
    // take.
    if (rc >= 0 || IsRetryable(errno)) return true;
    if (errno != ENOSYS) return false;
    g_waitAnyFallback.store(true, std::memory_order_relaxed);
  }
  timespec interval{0, kFallbackSleepNanoseconds};
  timespec left{};
  if (!deadline.Infinite()) {
    if (!deadline.Remaining(left)) return true;
    if (left.tv_sec == 0 && left.tv_nsec < interval.tv_nsec) interval = left;
  }
  void* first = reinterpret_cast<void*>(static_cast<uintptr_t>(waiters[0].address));
  const long rc = syscall(SYS_futex, first, FUTEX_WAIT, static_cast<uint32_t>(waiters[0].value),
                          &interval, nullptr, 0);
  return rc == 0 || IsRetryable(errno);
}

// Maps the event's word, and only that: the event is closed by unmapping kWordSize bytes,
// whatever the size of the object.
bool OpenExistingWord(std::string_view name, Event& out) {
  struct stat st {};
  const int fd = posix::OpenOwnedObject(posix::ObjectName(name), O_RDWR, 0, st);
  if (fd < 0) return false;
  void* view = MAP_FAILED;
  if (static_cast<uint64_t>(st.st_size) < kWordSize) {
    errno = EINVAL;
  } else {
    view = mmap(nullptr, kWordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int error = errno;
  close(fd);
  if (view == MAP_FAILED) {
    errno = error;
    return false;
  }
  out.native = view;
  return true;
}

}  // namespace

bool OpenOrCreateEvent(std::string_view name, Event& out) {
  SharedMemory memory;  // maps kWordSize bytes, however large an existing object is
  if (!OpenOrCreateSharedMemory(name, kWordSize, memory)) return false;
  out.native = memory.view;
  return true;
}

bool OpenEvent(std::string_view name, Event& out) { return OpenExistingWord(name, out); }

void CloseEvent(Event& event) {
  SharedMemory memory;
  memory.view = static_cast<uint8_t*>(event.native);
  memory.size = kWordSize;
  CloseSharedMemory(memory);
  event.native = nullptr;
}

bool SetEvent(const Event& event) {
  uint32_t* word = Word(event);
  if (word == nullptr) {
    errno = EINVAL;
    return false;
  }
  std::atomic_ref<uint32_t> atom = Atom(word);
  uint32_t seen = atom.load(std::memory_order_relaxed);
  bool wake = false;
  for (;;) {
    wake = (seen & kAdvertise) == 0 || ((seen & kSleep) != 0 && Spinners(seen) == 0);
    uint32_t next = (seen & ~kSignalBits) | kSignal;
    if (wake) next &= ~kSleep;
    if (atom.compare_exchange_weak(seen, next, std::memory_order_acq_rel,
                                   std::memory_order_relaxed)) {
      break;
    }
  }
  return !wake || WakeOne(word) >= 0;
}

bool ResetEvent(const Event& event) {
  uint32_t* word = Word(event);
  if (word == nullptr) {
    errno = EINVAL;
    return false;
  }
  // Also clears the bookkeeping: a reset happens while nobody waits, and a waiter of a
  // process that died while it polled must not be counted for ever.
  Atom(word).store(0, std::memory_order_release);
  return true;
}

WaitResult WaitEvent(const Event& event, uint32_t timeoutMs) {
  uint32_t* word = Word(event);
  if (word == nullptr) {
    errno = EINVAL;
    return WaitResult::Failed;
  }
  if (TryConsume(word)) return WaitResult::Signalled;
  if (timeoutMs == 0) return WaitResult::TimedOut;
  const Deadline deadline(timeoutMs);
  // A single waiter polls uncounted: a set skips its wake while nobody is marked asleep.
  if (Spin(deadline, [word] { return TryConsume(word); })) return WaitResult::Signalled;
  for (bool announced = false;; announced = true) {
    const bool taken = TryConsume(word);
    timespec left{};
    const bool expired = !taken && !deadline.Infinite() && !deadline.Remaining(left);
    if (taken || expired) {
      if (announced) RestoreSleep(&event, 1);
      return taken ? WaitResult::Signalled : WaitResult::TimedOut;
    }
    const uint32_t expected = AnnounceSleep(word);
    if (Signalled(expected)) continue;
    const long rc = syscall(SYS_futex, word, FUTEX_WAIT, expected,
                            deadline.Infinite() ? nullptr : &left, nullptr, 0);
    if (rc != 0 && !IsRetryable(errno)) {
      RestoreSleep(&event, 1);
      return WaitResult::Failed;
    }
  }
}

uint32_t WaitAnyEvent(const Event* events, uint32_t count, uint32_t timeoutMs) {
  return WaitAnyEvent(events, count, timeoutMs, nullptr, nullptr);
}

void LeavePoll(const Event* events, uint32_t count, SpinGate* gate, PollState& state) {
  if (!state.joined) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (state.counted[i] && Stranded(LeaveSpinners(Word(events[i])))) {
      WakeOne(Word(events[i]));  // its setter left it to the pollers, which are gone
    }
  }
  if (gate != nullptr) gate->polling.fetch_sub(1, std::memory_order_acq_rel);
  state.joined = false;
}

uint32_t WaitAnyEvent(const Event* events, uint32_t count, uint32_t timeoutMs, SpinGate* gate,
                      PollState* keep) {
  if (events == nullptr || count == 0 || count > kMaxWaitEvents) {
    errno = EINVAL;
    return kWaitFailed;
  }
  FutexWaiter waiters[kMaxWaitEvents];
  for (uint32_t i = 0; i < count; ++i) {
    if (events[i].native == nullptr) {
      errno = EINVAL;
      return kWaitFailed;
    }
    waiters[i] = FutexWaiter{0, reinterpret_cast<uintptr_t>(events[i].native), kFutexSize32, 0};
  }
  uint32_t index = ConsumeLowest(events, count);
  if (index < count) return index;
  if (timeoutMs == 0) return kWaitTimeout;
  const Deadline deadline(timeoutMs);

  // Polling, counted on every word, so that sets meanwhile skip their wake system call.
  PollState local;
  PollState& poll = keep != nullptr ? *keep : local;
  if (!poll.joined && (gate == nullptr || PassGate(*gate))) {
    for (uint32_t i = 0; i < count; ++i) poll.counted[i] = JoinSpinners(Word(events[i]));
    poll.joined = true;
  }
  if (poll.joined) {
    const bool spun =
        Spin(deadline, [&] { return (index = ConsumeLowest(events, count)) < count; });
    if (spun) {
      if (keep == nullptr) LeavePoll(events, count, gate, poll);
      return index;
    }
    // Stranded signals are found by the scan below, which takes them itself.
    for (uint32_t i = 0; i < count; ++i) {
      if (poll.counted[i]) LeaveSpinners(Word(events[i]));
    }
    if (gate != nullptr) gate->polling.fetch_sub(1, std::memory_order_acq_rel);
    poll.joined = false;
  }

  for (bool announced = false;; announced = true) {
    index = ConsumeLowest(events, count);
    if (index < count) {
      if (announced) {
        RestoreSleep(events, count);
        PassOnWakes(events, count, index);
      }
      return index;
    }
    if (deadline.Expired()) {
      if (announced) RestoreSleep(events, count);
      return kWaitTimeout;
    }
    bool signalled = false;
    for (uint32_t i = 0; i < count; ++i) {
      waiters[i].value = AnnounceSleep(Word(events[i]));
      signalled = signalled || Signalled(static_cast<uint32_t>(waiters[i].value));
    }
    if (signalled) continue;
    if (!SleepOnWords(waiters, count, deadline)) {
      RestoreSleep(events, count);
      return kWaitFailed;
    }
  }
}

void UseWaitAnyFallbackForTesting(bool on) {
  g_waitAnyFallback.store(on, std::memory_order_relaxed);
}

}  // namespace qvt::platform
