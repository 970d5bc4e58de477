// The open road's costs: a transform-cache hit against a plain memcpy of the same size (the
// cache mutex is held only for the look-up and a hit shares the cached bytes, so a hit should
// cost less than one copy whatever the size, on one thread or eight), and a full miss of an item model with its dozen alias candidates
// against a single store miss.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "host/host_state.h"
#include "host/open_road.h"
#include "host/path_aliases.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using qvt::host::Bytes;
using qvt::host::profile::OpenTrace;

std::string HitName(int64_t size) { return "World\\Bench\\Hit_" + std::to_string(size) + ".bin"; }

void CacheHit(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::string name = HitName(size);
  if (state.thread_index() == 0) {
    OpenTrace trace{};
    qvt::host::RememberTransform(name, std::make_shared<const Bytes>(static_cast<size_t>(size), 0x42),
                                 trace);
  }
  qvt::host::SharedBytes out;  // a hit shares the cached bytes: no copy at all
  OpenTrace trace{};
  bool native = false;
  for (auto _ : state) {
    if (!qvt::host::ProduceCandidate(name, name, out, trace, native)) {
      state.SkipWithError("cache miss");
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(state.iterations() * size);
  const double tickNs = 1e9 / static_cast<double>(qvt::platform::PerformanceFrequency());
  // Time inside the cache mutex per hit: must not grow with the size.
  state.counters["lock_ns"] = benchmark::Counter(
      static_cast<double>(trace.xcacheTicks) * tickNs / static_cast<double>(trace.xcacheLookups),
      benchmark::Counter::kAvgThreads);
}

void Memcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  static const std::vector<uint8_t> source(64u << 20, 0x42);
  std::vector<uint8_t> target(size, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), size);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(CacheHit)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Memcpy)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Threads(1)->Threads(8)->UseRealTime();

// A small client: the standard archives a client has, a loose patch folder, a few files.
class BenchClient {
 public:
  BenchClient() {
    root_ = (std::filesystem::temp_directory_path() /
             ("qvt-bench-" + std::to_string(qvt::platform::CurrentProcessId())))
                .string();
    qvt::fixtures::ClientFolder client(root_);
    const std::vector<qvt::fixtures::MpqMember> members = {
        {"Item\\ObjectComponents\\Head\\Helm_Other.m2", "x"}, {"World\\Other.dat", "y"}};
    for (const char* archive : {"common.MPQ", "common-2.MPQ", "expansion.MPQ", "lichking.MPQ",
                                "patch.MPQ", "patch-2.MPQ", "patch-3.MPQ"}) {
      client.AddArchive(archive, members);
    }
    client.AddLooseFile("patch-5.mpq", "World\\Loose.dat", "z");
    qvt::host::g_mpq = new qvt::host::mpq::MpqStore;
    qvt::host::g_mpq->Mount(client.Root());
  }
  ~BenchClient() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::string root_;
};

void EnsureClient() { static BenchClient client; }

void FullMissOfAnItemModel(benchmark::State& state) {
  EnsureClient();
  const std::string request = "Item\\ObjectComponents\\Head\\Helm_Plate_A_01_HuM.m2";
  Bytes out;
  OpenTrace trace{};
  for (auto _ : state) {
    if (qvt::host::ProduceServed(request, out, trace)) state.SkipWithError("unexpected hit");
  }
  state.counters["candidates"] =
      static_cast<double>(trace.archiveTries) / static_cast<double>(state.iterations());
}

void SingleStoreMiss(benchmark::State& state) {
  EnsureClient();
  const std::string request = "Item\\ObjectComponents\\Head\\Helm_Plate_A_01_HuM.m2";
  Bytes out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvt::host::g_mpq->LocateAndRead(request, false, out));
  }
}

void BuildAliasesOfAnItemModel(benchmark::State& state) {
  const std::string request = "Item\\ObjectComponents\\Head\\Helm_Plate_A_01_HuM.m2";
  for (auto _ : state) benchmark::DoNotOptimize(qvt::host::BuildPathAliases(request));
}

BENCHMARK(FullMissOfAnItemModel);
BENCHMARK(SingleStoreMiss);
BENCHMARK(BuildAliasesOfAnItemModel);

}  // namespace
