#pragma once
// The tick clock behind hook statistics and request profiling: the performance counter in
// the host, a hand-driven counter in tests. Ticks are converted to milliseconds only when
// a report line is written.

#include <cstdint>

namespace qvt::host {

struct TickClock {
  // Reads the counter; `context` is handed back unchanged.
  uint64_t (*read)(void* context) = nullptr;
  void* context = nullptr;
  // Ticks per second.
  uint64_t frequency = 0;

  uint64_t Now() const { return read(context); }
};

// The platform's performance counter and its frequency (read once here).
TickClock PerformanceClock();

}  // namespace qvt::host
