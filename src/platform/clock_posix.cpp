/*
 * Implements the clocks with POSIX clock_gettime and localtime_r; the counter is CLOCK_MONOTONIC
 * in nanoseconds, so the frequency is the constant 10^9.
 */
#include "platform/clock.h"

#include <ctime>

namespace qvt::platform {

uint64_t PerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t PerformanceFrequency() { return 1000000000ull; }

uint64_t ThreadCpuNanoseconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
  // Truncating to 32 bits wraps the count every 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}

LocalTime NowLocal() {
  const time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  return LocalTime{parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace qvt::platform
