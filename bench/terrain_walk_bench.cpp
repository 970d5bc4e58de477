// A client walking across a map of split terrain tiles, as serve mode sees it: the host's
// serve workers and tile warmer in a child process (the terrain transforms registered), the
// companion stand-in in this process asking, in the client's mixed-case spelling, for one new
// tile every 100 ms along row 8 of a 16 x 16 map whose roots lie in an extra patch archive.
// Then four jumps to tiles no earlier request neighboured (row 2), which are always cold.
//
// Reported: the fraction of walk requests (after the first) answered from the transform
// cache (a request is a miss when the host merged the tile under the client's spelling), and
// the median served latency of warm tiles against cold ones.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "companion/companion.h"
#include "core/log.h"
#include "core/registry.h"
#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "fixtures/terrain_fixtures.h"
#include "host/host_state.h"
#include "host/ipc.h"
#include "host/serve_worker.h"
#include "host/tile_warming.h"
#include "platform/clock.h"
#include "platform/shared_memory.h"
#include "platform/threads.h"
#include "world/adt_host.h"

namespace {

namespace ipc = qvt::host::ipc;
namespace platform = qvt::platform;
using qvt::companion::Companion;
using qvt::companion::FetchVia;

std::string TileName(int x, int y) {
  return "World\\Maps\\Walk\\Walk_" + std::to_string(x) + "_" + std::to_string(y);
}

[[noreturn]] void ServeAsHost(const std::string& root, uint32_t session) {
  setenv("QVT_LOG_FLUSH", "1", 1);
  qvt::log::SetMinLevel(qvt::log::Level::Info);
  qvt::log::Open((root + "/host.log").c_str());
  qvt::host::g_clientRoot = root;
  qvt::host::SetClientRoot(root);
  qvt::host::g_mpq = new qvt::host::mpq::MpqStore();
  qvt::host::g_mpq->Mount(root);
  qvt::modern::adt::RegisterAdtHooks();
  if (!ipc::Create(session)) _exit(1);
  qvt::host::SessionBlobs();
  qvt::host::StartTileWarmer();
  const uint32_t channels = ipc::ChannelCount();
  const uint32_t workers = channels > 1 ? channels - 1 : 1;
  for (uint32_t i = 1; i < workers; ++i) std::thread(&qvt::host::ServeWorker).detach();
  qvt::host::ServeWorker();
  _exit(0);
}

bool MergedUnder(const std::string& logPath, const std::string& name) {
  std::ifstream log(logPath);
  const std::string needle = "adt: merge " + name + " ";
  for (std::string line; std::getline(log, line);) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_TerrainWalk(benchmark::State& state) {
  const std::string root =
      (std::filesystem::temp_directory_path() / ("qvt-walk-bench-" + std::to_string(getpid()))).string();
  const uint32_t session = 0x71000000u | static_cast<uint32_t>(getpid());
  // Every tile shares one generated tile's bytes; siblings are hard links of one file each.
  qvt::fixtures::SplitTileOptions options;
  options.maxLayers = 3;
  options.mh2o = false;
  options.mccv = false;
  const qvt::fixtures::SplitTile tile = qvt::fixtures::MakeSplitTile(options);
  const qvt::fixtures::ClientFolder client(root);
  const std::string loose = client.DataPath("patch-5.mpq/World/Maps/Walk");
  std::vector<qvt::fixtures::MpqMember> roots;
  bool written = qvt::fixtures::WriteWholeFile(root + "/tex0", std::string(tile.tex.begin(), tile.tex.end())) &&
                 qvt::fixtures::WriteWholeFile(root + "/obj0", std::string(tile.obj.begin(), tile.obj.end())) &&
                 qvt::fixtures::MakeFolders(loose);
  for (int x = 0; x < 16 && written; ++x) {
    for (int y = 0; y < 16 && written; ++y) {
      roots.push_back({TileName(x, y) + ".adt", std::string(tile.root.begin(), tile.root.end())});
      const std::string base = loose + "/Walk_" + std::to_string(x) + "_" + std::to_string(y);
      std::error_code error;
      std::filesystem::create_hard_link(root + "/tex0", base + "_tex0.adt", error);
      written = !error;
      std::filesystem::create_hard_link(root + "/obj0", base + "_obj0.adt", error);
      written = written && !error;
    }
  }
  written = written && client.AddArchive("patch-4.MPQ", roots);
  if (!written) {
    state.SkipWithError("client folder not written");
    return;
  }
  const pid_t child = qvt::bench::Spawn([&] { ServeAsHost(root, session); });
  Companion link;
  for (int i = 0; i < 10000 && !link.Connect(session); ++i) platform::SleepMilliseconds(1);

  std::vector<double> warm, cold;
  int walkRequests = 0;
  int walkHits = 0;
  for (auto _ : state) {
    const auto ask = [&](int x, int y, bool counted) {
      const std::string name = TileName(x, y) + ".adt";
      const auto t0 = std::chrono::steady_clock::now();
      const qvt::companion::Fetched file = link.Fetch(0, name, FetchVia::Map);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!file.ok || !file.found) state.SkipWithError("a tile was not served");
      const bool hit = !MergedUnder(root + "/host.log", name);
      (hit ? warm : cold).push_back(ms);
      if (counted) {
        ++walkRequests;
        walkHits += hit ? 1 : 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    for (int x = 0; x < 16; ++x) ask(x, 8, x != 0);
    for (int x = 0; x < 16; x += 4) ask(x, 2, false);
  }
  state.counters["walk_hit_fraction"] = walkRequests != 0 ? static_cast<double>(walkHits) / walkRequests : 0;
  state.counters["warm_median_ms"] = Median(warm);
  state.counters["cold_median_ms"] = Median(cold);
  state.counters["warm_tiles"] = static_cast<double>(warm.size());
  state.counters["cold_tiles"] = static_cast<double>(cold.size());

  const uint32_t channels = link.ChannelCount();
  link.Disconnect();
  qvt::bench::Stop(child);
  platform::UnlinkSharedName(ipc::names::Window(session));
  for (uint32_t i = 0; i < channels; ++i) {
    platform::UnlinkSharedName(ipc::names::RequestEvent(session, i));
    platform::UnlinkSharedName(ipc::names::ResponseEvent(session, i));
  }
  std::error_code ignored;
  if (std::getenv("QVT_WALK_KEEP") == nullptr) std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_TerrainWalk)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
