// The drop-in model provider stands before "cache" and sees every ".blp" the client opens,
// under one mutex, probing each loose root. Measured here: Provide on absent ".blp" names with
// 0, 1 and 4 roots against the same number of case-insensitive path resolutions (the probe
// it cannot avoid) in the same run, on 1 and 8 threads; a cached open against memcpy of the
// bytes; the first open of a small and a large model.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/m3_writer.h"
#include "models/m3_host.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace {

using qvt::modern::assets::m3::DefaultWriters;
using qvt::modern::assets::m3::M3Host;
using Bytes = std::vector<uint8_t>;

std::string MakeClient(int roots) {
  static int serial = 0;
  const std::string base = "/tmp/qvt_m3_bench_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  qvt::platform::CreateFolder(base);
  qvt::platform::CreateFolder(base + "/Data");
  for (int r = 0; r < roots; ++r) {
    const std::string root = base + "/Data/Patch-" + std::to_string(r) + ".MPQ";
    qvt::platform::CreateFolder(root);
    qvt::platform::CreateFolder(root + "/World");
    qvt::platform::CreateFolder(root + "/World/Textures");
  }
  return base;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string AbsentName(uint64_t i) { return "World\\Textures\\Absent" + std::to_string(i % 512) + ".blp"; }

void BM_ProvideAbsentBlp(benchmark::State& state) {
  static M3Host* hosts[5] = {};
  const int roots = static_cast<int>(state.range(0));
  if (state.thread_index() == 0 && hosts[roots] == nullptr) {
    const std::string client = MakeClient(roots);
    hosts[roots] = new M3Host([client] { return client; }, DefaultWriters());
  }
  Bytes out;
  uint64_t i = static_cast<uint64_t>(state.thread_index()) * 7919;
  // The threads start together only after thread 0 made the host.
  while (hosts[roots] == nullptr) {
  }
  for (auto _ : state) benchmark::DoNotOptimize(hosts[roots]->Provide(AbsentName(i++), out));
}
BENCHMARK(BM_ProvideAbsentBlp)->Arg(0)->Arg(1)->Arg(4)->Threads(1)->Threads(8)->UseRealTime();

// The reference: the resolutions Provide makes for such a name, one per root.
void BM_ResolveNoCase(benchmark::State& state) {
  static std::string clients[5];
  const int roots = static_cast<int>(state.range(0));
  if (state.thread_index() == 0 && clients[roots].empty()) clients[roots] = MakeClient(roots);
  while (clients[roots].empty()) {
  }
  std::vector<std::string> rootPaths;
  for (int r = 0; r < roots; ++r) rootPaths.push_back(clients[roots] + "/Data/Patch-" + std::to_string(r) + ".MPQ");
  uint64_t i = static_cast<uint64_t>(state.thread_index()) * 7919;
  std::string resolved;
  for (auto _ : state) {
    std::string dds = AbsentName(i++);
    dds.replace(dds.size() - 4, 4, ".dds");
    for (const std::string& root : rootPaths) {
      benchmark::DoNotOptimize(qvt::platform::ResolveNoCase(root, dds, resolved));
    }
  }
}
BENCHMARK(BM_ResolveNoCase)->Arg(0)->Arg(1)->Arg(4)->Threads(1)->Threads(8)->UseRealTime();

struct ModelClient {
  std::string client;
  M3Host* host;
  size_t bytes = 0;
};

// With `animated`, the file is also the model's ".m3a" library and the option file maps each
// of its sequences to a legacy id, so the first open bakes them all.
ModelClient MakeModelClient(const qvt::fixtures::M3SampleOptions& options, bool animated = false) {
  ModelClient m;
  m.client = MakeClient(1);
  const std::string folder = m.client + "/Data/Patch-0.MPQ/Creature";
  qvt::platform::CreateFolder(folder);
  const Bytes file = qvt::fixtures::M3SampleFile(options);
  WriteFile(folder + "/Foo.m3", file);
  if (animated) {
    WriteFile(folder + "/Foo.m3a", file);
    std::string map = "map=";
    for (uint32_t q = 0; q < options.sequences; ++q) map += "Seq" + std::to_string(q) + ":" + std::to_string(q) + ",";
    WriteFile(folder + "/Foo.m3cfg", Bytes(map.begin(), map.end()));
  }
  m.host = new M3Host([c = m.client] { return c; }, DefaultWriters());
  return m;
}

void BM_CachedModelOpen(benchmark::State& state) {
  static ModelClient m = MakeModelClient({20000, 20, 0, 50, 4, 4, 30});
  Bytes out;
  m.host->Provide("creature\\foo.m2", out);
  for (auto _ : state) benchmark::DoNotOptimize(m.host->Provide("creature\\foo.m2", out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_CachedModelOpen);

void BM_MemcpyOfTheModel(benchmark::State& state) {
  static ModelClient m = MakeModelClient({20000, 20, 0, 50, 4, 4, 30});
  Bytes source, out;
  m.host->Provide("creature\\foo.m2", source);
  for (auto _ : state) {
    out.resize(source.size());
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpyOfTheModel);

// A fresh host per iteration: resolution, parse, bake, both writers.
void BM_FirstOpen(benchmark::State& state) {
  qvt::fixtures::M3SampleOptions o;
  if (state.range(0) == 1) o = {60000, 200, 0, 150, 42, 8, 100};
  Bytes out;
  for (auto _ : state) {
    state.PauseTiming();
    ModelClient m = MakeModelClient(o, state.range(0) == 1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(m.host->Provide("creature\\foo.m2", out));
    state.counters["bytes"] = static_cast<double>(out.size());
  }
}
BENCHMARK(BM_FirstOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
