#pragma once
// Helpers shared by the benchmarks: thread CPU time, round trips between processes and time
// per byte at two input sizes.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/shared_memory.h"

namespace qvt::bench {

// The machine is shared: a subject and its reference are timed in the thread's CPU time.
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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

// Times round trips of two auto-reset events between this process and a forked peer that
// answers every "ping" with a "pong": the floor of any request over the client link.
inline void EventPingPong(benchmark::State& state, const std::string& prefix) {
  constexpr int kWarmUp = 2000;
  platform::Event ping;
  platform::Event pong;
  if (!platform::OpenOrCreateEvent(prefix + "_ping", ping) ||
      !platform::OpenOrCreateEvent(prefix + "_pong", pong)) {
    state.SkipWithError("cannot create the events");
    return;
  }
  const pid_t peer = Spawn([&] {
    for (;;) {
      if (platform::WaitEvent(ping, platform::kInfinite) != platform::WaitResult::Signalled) return;
      platform::SetEvent(pong);
    }
  });
  for (int i = 0; i < kWarmUp; ++i) {
    platform::SetEvent(ping);
    platform::WaitEvent(pong, platform::kInfinite);
  }
  std::vector<uint64_t> ticks;
  ticks.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const uint64_t start = platform::PerformanceCounter();
    platform::SetEvent(ping);
    platform::WaitEvent(pong, platform::kInfinite);
    ticks.push_back(platform::PerformanceCounter() - start);
  }
  Stop(peer);
  platform::CloseEvent(ping);
  platform::CloseEvent(pong);
  platform::UnlinkSharedName(prefix + "_ping");
  platform::UnlinkSharedName(prefix + "_pong");
  ReportRoundTrips(state, ticks);
}

// The time per input byte of two inputs of the same shape, a small and a large one, and
// their ratio (ratio_large_to_small: 1 means the time grows with the input, not faster).
// `seconds(input)` runs the subject once on the input and returns the time it took.
template <typename Seconds>
void ReportPerByteAtTwoSizes(benchmark::State& state, const std::vector<uint8_t>& small, int smallRounds,
                             const std::vector<uint8_t>& large, int largeRounds, Seconds seconds) {
  const auto perByte = [&seconds](const std::vector<uint8_t>& input, int rounds) {
    double total = 0;
    for (int r = 0; r < rounds; ++r) total += seconds(input);
    return total / rounds / static_cast<double>(input.size());
  };
  double smallPerByte = 0;
  double largePerByte = 0;
  for (auto _ : state) {
    smallPerByte = perByte(small, smallRounds);
    largePerByte = perByte(large, largeRounds);
  }
  state.counters["small_ms"] = smallPerByte * static_cast<double>(small.size()) * 1e3;
  state.counters["large_ms"] = largePerByte * static_cast<double>(large.size()) * 1e3;
  state.counters["ratio_large_to_small"] = largePerByte / smallPerByte;
}

}  // namespace qvt::bench
