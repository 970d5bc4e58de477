#pragma once
// Clocks: a high-resolution performance counter, a millisecond tick count and local time.
// Every function here may be called from any number of threads at once and cannot fail.

#include <cstdint>

namespace qvt::platform {

// Monotonic high-resolution counter and its ticks per second.
// Thread-safe; cannot fail.
uint64_t PerformanceCounter();
// Thread-safe; cannot fail.
uint64_t PerformanceFrequency();

// CPU time the calling thread has used, in nanoseconds.
// Thread-safe; cannot fail (reads 0 where the system keeps no such count).
uint64_t ThreadCpuNanoseconds();

// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick count.
// Thread-safe; cannot fail.
uint32_t TickCountMs();

struct LocalTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// The wall-clock time of day in the local time zone. Thread-safe; cannot fail.
LocalTime NowLocal();

}  // namespace qvt::platform
