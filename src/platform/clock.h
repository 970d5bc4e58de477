#pragma once
// Clocks: a high-resolution performance counter, a millisecond tick count and local time.

#include <cstdint>

namespace qvt::platform {

// Monotonic high-resolution counter and its ticks per second.
uint64_t PerformanceCounter();
uint64_t PerformanceFrequency();

// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick count.
uint32_t TickCountMs();

struct LocalTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
LocalTime NowLocal();

}  // namespace qvt::platform
