// Round trips between two processes: first a bare event ping-pong (one futex word each
// way), then a request and its reply through the channel window, the companion stand-in on
// one side and a host worker on the other. Each reports the median and the 99th percentile
// of the single round trips.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "companion/channel_client.h"
#include "host/ipc.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/shared_memory.h"

namespace {

namespace ipc = qvt::host::ipc;
namespace platform = qvt::platform;

constexpr int kWarmUpRoundTrips = 2000;

using qvt::bench::Microseconds;
using qvt::bench::ReportRoundTrips;
using qvt::bench::Spawn;
using qvt::bench::Stop;

// The reference: a bare round trip of two events between two processes.
void BM_EventPingPong(benchmark::State& state) {
  qvt::bench::EventPingPong(state, "Local\\qvt_bench_" + std::to_string(getpid()));
}
BENCHMARK(BM_EventPingPong)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Arg: request size in bytes; the reply carries the same number of bytes back.
void BM_ChannelRoundTrip(benchmark::State& state) {
  const uint32_t session = 0x50000000u | static_cast<uint32_t>(getpid()) << 4;
  if (!ipc::Create(session)) {
    state.SkipWithError("cannot create the channel window");
    return;
  }
  const pid_t host = Spawn([] {
    uint32_t channel = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> request;
    while (ipc::WaitAnyRequest(channel, seq, request)) ipc::PostResponse(channel, seq, request);
  });
  qvt::companion::ChannelClient client;
  if (!client.Open(session)) {
    Stop(host);
    ipc::RemoveNames();
    state.SkipWithError("cannot open the channel window");
    return;
  }
  const std::vector<uint8_t> request(static_cast<size_t>(state.range(0)), 0x5A);
  std::vector<uint8_t> reply;
  for (int i = 0; i < kWarmUpRoundTrips; ++i) client.Call(0, request, reply, 10000);
  std::vector<uint64_t> ticks;
  ticks.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const uint64_t start = platform::PerformanceCounter();
    if (client.Call(0, request, reply, 10000) != qvt::companion::CallStatus::Ok) {
      state.SkipWithError("a round trip failed");
      break;
    }
    ticks.push_back(platform::PerformanceCounter() - start);
  }
  client.Close();
  Stop(host);
  ipc::RemoveNames();
  state.SetBytesProcessed(static_cast<int64_t>(ticks.size()) * state.range(0) * 2);
  ReportRoundTrips(state, ticks);
}
BENCHMARK(BM_ChannelRoundTrip)
    ->Arg(64)
    ->Arg(64 * 1024)
    ->Iterations(30000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
