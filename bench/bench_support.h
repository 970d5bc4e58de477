#pragma once
// Helpers shared by the benchmarks that time round trips between processes.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/clock.h"

namespace qvt::bench {

inline double Microseconds(uint64_t ticks) {
  return static_cast<double>(ticks) * 1e6 / static_cast<double>(platform::PerformanceFrequency());
}

// Median and 99th percentile of the round trips, as counters of the benchmark.
inline void ReportRoundTrips(benchmark::State& state, std::vector<uint64_t>& ticks) {
  if (ticks.empty()) return;
  std::sort(ticks.begin(), ticks.end());
  state.counters["median_us"] = Microseconds(ticks[ticks.size() / 2]);
  state.counters["p99_us"] = Microseconds(ticks[ticks.size() * 99 / 100]);
}

// Runs body in a forked child, which then ends.
template <typename Body>
pid_t Spawn(Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

inline void Stop(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace qvt::bench
