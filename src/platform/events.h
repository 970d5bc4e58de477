#pragma once
// Named auto-reset events shared between processes.
//
// An event is either signalled or not. Setting it signals it; a wait consumes the signal,
// so one set releases exactly one waiter, and sets that come before anyone waits collapse
// into one signal.
//
// POSIX form (a contract with independently written peers): "Local\X" is the 4-byte shared
// memory object "/X" holding one u32 futex word; 0 is not signalled, and a peer sets the event
// by storing 1 (release) and waking one waiter of the shared (not process-private) futex.
// Waiters take a signal with a compare-and-swap that clears it, and sleep on the word while
// it holds none. This implementation also keeps bookkeeping bits in the word (bit 31: the
// word's waiters keep them, bit 30: a waiter may sleep, bits 8-15: waiters polling it, or
// back to polling it after something short, see PollState), so that a set makes the wake
// system call only when a waiter may sleep and none polls; any other bit is a signal. A
// peer's plain store of 1 clears the bookkeeping, after which every set wakes again. Waiters
// of one word must all be of one kind: a waiter that takes any non-zero word as a signal may
// share no word with these. An object that another user owns, or that group or others may
// use, is refused (EACCES): /dev/shm is open to every local user.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/wait.h"

namespace qvt::platform {

// An open event. `native` is the platform's handle (POSIX: the mapped futex word).
struct Event {
  void* native = nullptr;
};

// Most events one WaitAnyEvent call takes.
inline constexpr uint32_t kMaxWaitEvents = 64;

// Opens the event of that name, creating it (not signalled) when it does not exist. An
// existing event keeps its state.
// Thread-safe. False on failure, LastErrorCode: EACCES (object not this user's alone),
// EWOULDBLOCK (a peer holds the object's growth lock), else shm_open/ftruncate/mmap's errno.
bool OpenOrCreateEvent(std::string_view name, Event& out);

// Opens an existing event by name.
// Thread-safe. False on failure, LastErrorCode: ENOENT (no such event), EACCES (object not
// this user's alone), EINVAL (object smaller than the word), else shm_open/mmap's errno.
bool OpenEvent(std::string_view name, Event& out);

// Unmaps the event and empties `event`; safe on an empty one. Not while another thread
// still uses the same Event. Cannot fail.
void CloseEvent(Event& event);

// Signals the event and wakes one waiter. False when the wake could not be issued.
// Thread-safe. On false, LastErrorCode: EINVAL (event not open), else the futex call's errno.
bool SetEvent(const Event& event);

// Clears the event's signal without waiting for it. False for an event that is not open.
// Thread-safe. On false, LastErrorCode is EINVAL.
bool ResetEvent(const Event& event);

// Waits until the event is signalled and consumes the signal, for at most `timeoutMs`
// milliseconds (kInfinite: no limit, 0: only test it).
// Thread-safe: several waiters share the signals, one set releasing one of them. Failed,
// LastErrorCode: EINVAL (event not open), else the futex call's errno.
WaitResult WaitEvent(const Event& event, uint32_t timeoutMs);

// Waits until any of `count` events (1 to kMaxWaitEvents) is signalled and consumes the
// signal of the lowest-indexed signalled one. Returns that index, kWaitTimeout when the
// time ran out, or kWaitFailed (LastErrorCode tells why).
// Thread-safe. kWaitFailed, LastErrorCode: EINVAL (no events, more than kMaxWaitEvents, or
// one not open), else the errno of futex_waitv or futex.
uint32_t WaitAnyEvent(const Event* events, uint32_t count, uint32_t timeoutMs);

// Bounds how many waiters of one process poll their events at once. Every poller of a word
// is one more core that reads it and fights for its signal; a pool of waiters that share
// their events needs only a few of them polling for sets to skip their wake. Waiters beyond
// `limit` sleep at once, and a set wakes one of them only when no poller is left.
struct SpinGate {
  explicit SpinGate(uint32_t limit) : limit(limit) {}
  std::atomic<uint32_t> polling{0};
  const uint32_t limit;
};

// What a waiter keeps between its waits on one set of events. A wait that took a signal
// while polling returns still counted among the pollers of every word (and holding its gate
// place): a waiter that serves something short and comes straight back then costs the
// words no write at all, and sets meanwhile skip their wake, their signal waiting for it.
// Before anything long, or when it stops waiting, the waiter calls LeavePoll.
struct PollState {
  bool joined = false;
  bool counted[kMaxWaitEvents] = {};
};

// WaitAnyEvent that polls only while fewer than `gate->limit` waiters of the gate poll (null
// gate: always) and keeps its poll in `keep` as said above (null: never kept). The events
// of one PollState are the same on every call.
uint32_t WaitAnyEvent(const Event* events, uint32_t count, uint32_t timeoutMs, SpinGate* gate,
                      PollState* keep);

// Ends a poll kept by WaitAnyEvent: the waiter is counted no more, and a word that was set
// while it was counted, and whose sleepers were left to it, gets its wake. Safe when nothing
// is kept. Cannot fail.
void LeavePoll(const Event* events, uint32_t count, SpinGate* gate, PollState& state);

// Where the kernel cannot sleep on several futex words at once (Linux before 5.16),
// WaitAnyEvent sleeps on the first event for at most a millisecond at a time and tests every
// event between sleeps. Tests switch that form on (true) or back to the normal choice
// (false) to exercise it on any kernel. Process-wide.
// Thread-safe (an atomic flag); cannot fail.
void UseWaitAnyFallbackForTesting(bool on);

}  // namespace qvt::platform
