// Cost of hook dispatch (seven declining transforms, as many as the host registers) with
// and without hook statistics, and of recording one request in the profiling window under
// the worker's profiling mutex.

#include <benchmark/benchmark.h>

#include <mutex>

#include "core/profile.h"
#include "core/registry_instance.h"

namespace {

using qvt::host::ByteSpan;
using qvt::host::Bytes;
using qvt::host::HookRegistry;

constexpr int kTransforms = 7;

void Discard(void*, const char*) {}

bool Declines(std::string_view path, ByteSpan input, Bytes&) {
  benchmark::DoNotOptimize(path.data());
  benchmark::DoNotOptimize(input.data());
  return false;
}

HookRegistry& Registry(bool profiling) {
  static HookRegistry* registries[2] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    for (int on = 0; on < 2; ++on) {
      registries[on] = new HookRegistry(HookRegistry::Options{
          on == 1, qvt::host::PerformanceClock(), qvt::host::LineSink{&Discard, nullptr}});
      for (int i = 0; i < kTransforms; ++i) registries[on]->RegisterTransform("t", &Declines);
    }
  });
  return *registries[profiling ? 1 : 0];
}

// CPU time per hook call, over all threads (spinning on a busy lock costs CPU too).
void PerHook(benchmark::State& state) {
  state.counters["ns_per_hook"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTransforms,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall time one thread spends per request, waits for the mutex included.
void PerRequest(benchmark::State& state) {
  state.counters["ns_per_request"] = benchmark::Counter(
      static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads | benchmark::Counter::kInvert);
}

void BM_TransformDispatch(benchmark::State& state) {
  HookRegistry& registry = Registry(state.range(0) != 0);
  const uint8_t input[16] = {};
  Bytes output;
  for (auto _ : state) {
    bool claimed = registry.Transform("world\\maps\\test\\test_32_48.adt", input, output);
    benchmark::DoNotOptimize(claimed);
  }
  PerHook(state);
}
BENCHMARK(BM_TransformDispatch)->ArgName("profiling")->Arg(0)->Arg(1)->Threads(1)->Threads(8);

// The worker's share of profiling per request: RecordRequest and ReportDue under the
// profiling mutex (the report itself runs once per interval and is left out).
void BM_RecordRequest(benchmark::State& state) {
  static std::mutex mutex;
  static qvt::host::profile::Window* window = new qvt::host::profile::Window(
      qvt::host::profile::Settings{true, 600, 25}, qvt::host::PerformanceClock(),
      qvt::host::LineSink{&Discard, nullptr});
  qvt::host::profile::RequestTrace trace;
  trace.kind = qvt::host::profile::RequestKind::Open;
  trace.path = "world\\maps\\test\\test_32_48.adt";
  trace.open.archiveTries = 1;
  trace.open.ok = 1;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    window->RecordRequest(trace, 1000, 100);
    benchmark::DoNotOptimize(window->ReportDue());
  }
  PerRequest(state);
}
BENCHMARK(BM_RecordRequest)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
