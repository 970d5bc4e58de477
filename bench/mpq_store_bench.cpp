// Game data store: look-up costs on a client of 4 loose roots and 20 archives, reader
// scaling over one and over eight archives, and mount cost with large listfiles; then a
// realistic client (20 archives with 100,000-name listfiles, one loose folder of 10,000
// files, everything an hour old) with each row next to the archive library doing the same
// job directly: misses, a small-file hit, mounting, the memory of five stores, and small
// reads while three prefetch-like readers are busy.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <StormLib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/mpq_archive_check.h"
#include "data/mpq_store.h"
#include "raw_archives.h"
#include "fixtures/client_folder.h"
#include "fixtures/realistic_client.h"
#include "fixtures/mpq_writer.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using qvt::fixtures::ClientFolder;
using qvt::fixtures::MpqMember;
using qvt::host::mpq::FileSource;
using qvt::host::mpq::MpqStore;

constexpr int kParallelArchives = 8;
constexpr int kMembersPerParallelArchive = 16;

std::string Compressible(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>('a' + random() % 8);
  return bytes;
}

// Scratch folders are removed at exit; the stores reading them live until then.
std::vector<std::string>& ScratchFolders() {
  static auto* folders = new std::vector<std::string>;
  return *folders;
}

void RemoveScratchFolders() {
  for (const std::string& folder : ScratchFolders()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

std::string NewScratchFolder(const char* tag) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("qvt-bench-" + std::string(tag) + "-" + std::to_string(stamp));
  std::filesystem::create_directories(path);
  if (ScratchFolders().empty()) std::atexit(RemoveScratchFolders);
  ScratchFolders().push_back(path.string());
  return path.string();
}

// Folder time stamps an hour old, so the case-insensitive resolver trusts its cached listings
// at once (fresh folders are listed again on every look-up until their time stamp settles).
void AgeFolders(const std::string& root) {
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_directory()) std::filesystem::last_write_time(entry.path(), old);
  }
  std::filesystem::last_write_time(root, old);
}

std::string ParallelName(int archive, int member) {
  return "Par\\A" + std::to_string(archive) + "\\m" + std::to_string(member) + ".bin";
}

// 4 loose roots and 20 archives: 16 extra patch archives (the first 8 carry the members the
// scaling benchmark reads) and 4 standard ones; common.MPQ, searched last, holds a 1 MiB
// compressed member.
struct SmallClient {
  std::string root;
  std::string clientRoot;
  MpqStore store;

  SmallClient() : root(NewScratchFolder("small")) {
    const ClientFolder client(root + "/Game");
    for (int i = 0; i < 4; ++i) {
      const std::string folder = "patch-" + std::to_string(5 + i) + ".mpq";
      for (int f = 0; f < 50; ++f) {
        client.AddLooseFile(folder, "World\\Maps\\Loose\\f" + std::to_string(f) + ".adt", "x");
      }
    }
    for (int a = 0; a < 16; ++a) {
      std::vector<MpqMember> members;
      for (int m = 0; m < 200; ++m) {
        members.push_back({"World\\Extra" + std::to_string(a) + "\\m" + std::to_string(m), "x"});
      }
      if (a < kParallelArchives) {
        for (int m = 0; m < kMembersPerParallelArchive; ++m) {
          members.push_back({ParallelName(a, m), Compressible(64 << 10, a * 100 + m)});
        }
      }
      // Names sort so that archive a is searched a-th: patch-z.mpq, patch-y.mpq, ...
      client.AddArchive(std::string("patch-") + static_cast<char>('z' - a) + ".mpq", members,
                        {.listfile = true, .compress = true});
    }
    client.AddArchive("lichking.MPQ", {{"a", "a"}}, {});
    client.AddArchive("expansion.MPQ", {{"b", "b"}}, {});
    client.AddArchive("common-2.MPQ", {{"c", "c"}}, {});
    client.AddArchive("common.MPQ", {{"Big\\OneMiB.bin", Compressible(1 << 20, 1)}},
                      {.listfile = true, .compress = true});
    AgeFolders(root);
    clientRoot = client.Root();
    store.Mount(clientRoot);
  }
};

SmallClient& Small() {
  static SmallClient* client = new SmallClient;  // shared by benchmark threads, never destroyed
  return *client;
}

constexpr const char* kMissingName = "World\\Maps\\Test\\Test_30_40.adt";

// Time per iteration of a benchmark, kept so that a later row of the same run can report
// its ratio to it.
std::map<std::string, double>& References() {
  static auto* references = new std::map<std::string, double>;
  return *references;
}

class PerIteration {
 public:
  explicit PerIteration(benchmark::State& state)
      : state_(state), start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    return state_.iterations() == 0 ? 0 : elapsed.count() / static_cast<double>(state_.iterations());
  }
  // Remembers this row as the reference `name`.
  void Keep(const std::string& name) const { References()[name] = Seconds(); }
  // Reports this row's ratio to the reference `name`.
  void Compare(const std::string& name) const {
    const double reference = References()[name];
    state_.counters["x_" + name] = reference > 0 ? Seconds() / reference : 0;
  }

 private:
  benchmark::State& state_;
  std::chrono::steady_clock::time_point start_;
};

// Reference for the misses of the small client above: the same 20 archives asked directly.
void BM_StormLibMissOver20Archives(benchmark::State& state) {
  Small();
  static auto* handles = [] {
    std::vector<std::string> paths;
    for (int a = 0; a < 16; ++a) {
      paths.push_back(Small().root + "/Game/Data/patch-" + static_cast<char>('z' - a) + ".mpq");
    }
    for (const char* name : {"lichking.MPQ", "expansion.MPQ", "common-2.MPQ", "common.MPQ"}) {
      paths.push_back(Small().root + "/Game/Data/" + name);
    }
    return new std::vector<HANDLE>(qvt::bench::OpenRawArchives(paths));
  }();
  const PerIteration timing(state);
  for (auto _ : state) {
    for (HANDLE archive : *handles) {
      HANDLE file = nullptr;
      if (SFileOpenFileEx(archive, kMissingName, SFILE_OPEN_FROM_MPQ, &file)) SFileCloseFile(file);
    }
  }
  timing.Keep("stormlib_miss20");
}
BENCHMARK(BM_StormLibMissOver20Archives);

void BM_MissOver4LooseRootsAnd20Archives(benchmark::State& state) {
  const MpqStore& store = Small().store;
  std::vector<uint8_t> out;
  const PerIteration timing(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.LocateAndRead("World\\Maps\\Test\\Test_30_40.adt",
                                                 false, out));
  }
  timing.Compare("stormlib_miss20");
}
BENCHMARK(BM_MissOver4LooseRootsAnd20Archives);

// Mounts with the archive checks on against off, alternately in the same run: the checks
// read each archive's header and both tables once more, and each listfile's sector offset
// table.
void MountWithAndWithoutChecks(benchmark::State& state, const std::string& root) {
  double onSeconds = 0;
  double offSeconds = 0;
  // The first mounts of a client meet cold caches and a growing heap: not measured.
  for (const bool checks : {false, true}) {
    qvt::host::mpq::SetArchiveChecksEnabled(checks);
    MpqStore warmUp;
    warmUp.Mount(root);
  }
  bool onFirst = false;
  for (auto _ : state) {
    // Which goes first alternates, so neither always meets the caches the other left.
    onFirst = !onFirst;
    for (const bool checks : {onFirst, !onFirst}) {
      qvt::host::mpq::SetArchiveChecksEnabled(checks);
      MpqStore store;
      const auto start = std::chrono::steady_clock::now();
      store.Mount(root);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      (checks ? onSeconds : offSeconds) += took.count();
    }
  }
  qvt::host::mpq::SetArchiveChecksEnabled(true);
  const auto n = static_cast<double>(state.iterations());
  state.counters["on_ms"] = onSeconds * 1000 / n;
  state.counters["off_ms"] = offSeconds * 1000 / n;
  state.counters["on_over_off"] = offSeconds > 0 ? onSeconds / offSeconds : 0;
}

// The client above: 4 loose roots, 20 small archives.
void BM_MountWithArchiveChecks(benchmark::State& state) {
  MountWithAndWithoutChecks(state, Small().clientRoot);
}
BENCHMARK(BM_MountWithArchiveChecks)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ExistsMiss(benchmark::State& state) {
  const MpqStore& store = Small().store;
  for (auto _ : state) benchmark::DoNotOptimize(store.Exists("Item\\Nothing\\here.m2"));
}
BENCHMARK(BM_ExistsMiss);

void BM_Hit1MiBCompressedInLastArchive(benchmark::State& state) {
  const MpqStore& store = Small().store;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    store.ReadAll("Big\\OneMiB.bin", out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Hit1MiBCompressedInLastArchive)->Unit(benchmark::kMicrosecond);

void BM_StandardHitNotRead(benchmark::State& state) {
  const MpqStore& store = Small().store;
  std::vector<uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(store.LocateAndRead("Big\\OneMiB.bin", false, out));
}
BENCHMARK(BM_StandardHitNotRead);

// Each thread reads 64 KiB compressed members; range(0) archives are shared among threads.
void BM_ParallelReads(benchmark::State& state) {
  const MpqStore& store = Small().store;
  const int archives = static_cast<int>(state.range(0));
  const int archive = state.thread_index() % archives;
  std::vector<uint8_t> out;
  int member = 0;
  for (auto _ : state) {
    out.clear();
    store.ReadAll(ParallelName(archive, member), out);
    member = (member + 1) % kMembersPerParallelArchive;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 10));
}
BENCHMARK(BM_ParallelReads)
    ->Arg(1)
    ->Arg(kParallelArchives)
    ->ArgName("archives")
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Reference for the above: each thread reads archive 0 through a store of its own, so no
// lock is shared at all.
void BM_ParallelReadsOwnStores(benchmark::State& state) {
  static std::vector<MpqStore*>* stores = [] {
    auto* list = new std::vector<MpqStore*>;
    for (int i = 0; i < 8; ++i) {
      list->push_back(new MpqStore);
      list->back()->Mount(Small().root + "/Game");
    }
    return list;
  }();
  const MpqStore& store = *(*stores)[static_cast<size_t>(state.thread_index())];
  std::vector<uint8_t> out;
  int member = 0;
  for (auto _ : state) {
    out.clear();
    store.ReadAll(ParallelName(0, member), out);
    member = (member + 1) % kMembersPerParallelArchive;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 10));
}
BENCHMARK(BM_ParallelReadsOwnStores)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 20 archives, each with a 100,000-line listfile of which one line in ten names a file under
// "Item\". The archives are copies of one, as patches largely repeat their names. (With 20
// distinct name sets all under "Item\", 2 million index entries, a store took 432 MiB and
// 3.4 s to mount.)
struct LargeClient {
  std::string root;
  std::string clientRoot;

  LargeClient() : root(NewScratchFolder("large")) {
    const ClientFolder client(root + "/Game");
    clientRoot = client.Root();
    std::vector<MpqMember> members;
    members.reserve(100000);
    for (int m = 0; m < 100000; ++m) {
      const std::string folder = m % 10 == 0 ? "Item\\ObjectComponents\\Set" : "World\\Maps\\Map";
      members.push_back({folder + std::to_string(m / 100) + "\\model_" + std::to_string(m) + ".m2",
                         ""});
    }
    client.AddArchive("patch-100.mpq", members, {});
    for (int a = 1; a < 20; ++a) {
      std::filesystem::copy_file(client.DataPath("patch-100.mpq"),
                                 client.DataPath("patch-" + std::to_string(100 + a) + ".mpq"));
    }
    AgeFolders(root);
  }
};

void BM_Mount20ArchivesWith100kListfiles(benchmark::State& state) {
  static LargeClient* client = new LargeClient;
  size_t heapPerStore = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    auto* store = new MpqStore;
    store->Mount(client->clientRoot);
    heapPerStore = mallinfo2().uordblks - before;
    state.PauseTiming();
    delete store;
    state.ResumeTiming();
  }
  state.counters["heap_MiB_per_store"] = static_cast<double>(heapPerStore) / (1 << 20);
}
BENCHMARK(BM_Mount20ArchivesWith100kListfiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MountWithArchiveChecks100kListfiles(benchmark::State& state) {
  static LargeClient* client = new LargeClient;
  MountWithAndWithoutChecks(state, client->clientRoot);
}
BENCHMARK(BM_MountWithArchiveChecks100kListfiles)->Unit(benchmark::kMillisecond)->Iterations(8);

// --- The realistic client ------------------------------------------------------------

// The realistic client of the fixtures, in a scratch folder removed at exit.
struct RealisticClient : qvt::fixtures::RealisticClient {
  RealisticClient() : qvt::fixtures::RealisticClient(NewScratchFolder("real")) {}
};

constexpr int kSmallFiles = RealisticClient::kSmallFiles;
constexpr int kLargeFiles = RealisticClient::kLargeFiles;
std::string SmallName(int i) { return RealisticClient::SmallName(i); }
std::string LargeName(int i) { return RealisticClient::LargeName(i); }

RealisticClient& Realistic() {
  static auto* client = new RealisticClient;
  return *client;
}

MpqStore& RealisticStore() {
  static MpqStore* store = [] {
    auto* mounted = new MpqStore;
    mounted->Mount(Realistic().clientRoot);
    return mounted;
  }();
  return *store;
}

const std::vector<HANDLE>& RawArchives() {
  static auto* handles =
      new std::vector<HANDLE>(qvt::bench::OpenRawArchives(Realistic().archivePaths));
  return *handles;
}

// Reference: opening the same archives directly (closing them is not timed, as for stores).
void BM_RealStormLibOpenAll(benchmark::State& state) {
  Realistic();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<HANDLE> handles = qvt::bench::OpenRawArchives(Realistic().archivePaths);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    for (HANDLE handle : handles) SFileCloseArchive(handle);
    state.ResumeTiming();
  }
  References()["stormlib_open"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RealStormLibOpenAll)->Unit(benchmark::kMillisecond)->Iterations(5);

// A first store of the client (as serve mode mounts before its ready line). These run before any
// other store of this client is mounted, so nothing is shared with earlier ones.
void BM_RealStoreMount(benchmark::State& state) {
  Realistic();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto* store = new MpqStore;
    store->Mount(Realistic().clientRoot);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    delete store;
    state.ResumeTiming();
  }
  state.counters["x_stormlib_open"] =
      seconds / static_cast<double>(state.iterations()) / References()["stormlib_open"];
}
BENCHMARK(BM_RealStoreMount)->Unit(benchmark::kMillisecond)->Iterations(5);

// Heap of one store against five stores of the same client, as serve mode holds them (the
// serve loop's, the resolver's, three prefetch workers').
void BM_RealFiveStoresMemory(benchmark::State& state) {
  Realistic();
  double one = 0;
  double five = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<MpqStore>> stores;
    for (int i = 0; i < 5; ++i) {
      stores.push_back(std::make_unique<MpqStore>());
      stores.back()->Mount(Realistic().clientRoot);
      if (i == 0) one = static_cast<double>(mallinfo2().uordblks - before) / (1 << 20);
    }
    five = static_cast<double>(mallinfo2().uordblks - before) / (1 << 20);
    state.PauseTiming();
    stores.clear();
    state.ResumeTiming();
  }
  state.counters["one_store_MiB"] = one;
  state.counters["five_stores_MiB"] = five;
  state.counters["ratio"] = one > 0 ? five / one : 0;
}
BENCHMARK(BM_RealFiveStoresMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reference: a miss asked of every archive directly.
void BM_RealStormLibMiss(benchmark::State& state) {
  const std::vector<HANDLE>& handles = RawArchives();
  const PerIteration timing(state);
  for (auto _ : state) {
    for (HANDLE archive : handles) {
      HANDLE file = nullptr;
      if (SFileOpenFileEx(archive, kMissingName, SFILE_OPEN_FROM_MPQ, &file)) SFileCloseFile(file);
    }
  }
  timing.Keep("stormlib_miss");
}
BENCHMARK(BM_RealStormLibMiss);

void BM_RealStoreMissOneLooseFolder(benchmark::State& state) {
  const MpqStore& store = RealisticStore();
  std::vector<uint8_t> out;
  const PerIteration timing(state);
  for (auto _ : state) benchmark::DoNotOptimize(store.LocateAndRead(kMissingName, false, out));
  timing.Compare("stormlib_miss");
}
BENCHMARK(BM_RealStoreMissOneLooseFolder);

// Reference: open and read a 4 KiB compressed member in the archive that holds it.
void BM_RealStormLibSmallHit(benchmark::State& state) {
  HANDLE common = RawArchives().back();
  std::vector<uint8_t> out(4096);
  int i = 0;
  const PerIteration timing(state);
  for (auto _ : state) {
    HANDLE file = nullptr;
    const std::string name = SmallName(i++ % kSmallFiles);
    if (SFileOpenFileEx(common, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
      DWORD read = 0;
      SFileGetFileSize(file, nullptr);
      SFileReadFile(file, out.data(), 4096, &read, nullptr);
      SFileCloseFile(file);
    }
    benchmark::DoNotOptimize(out.data());
  }
  timing.Keep("stormlib_small_hit");
}
BENCHMARK(BM_RealStormLibSmallHit);

void BM_RealStoreSmallHit(benchmark::State& state) {
  const MpqStore& store = RealisticStore();
  std::vector<uint8_t> out;
  int i = 0;
  const PerIteration timing(state);
  for (auto _ : state) {
    out.clear();
    store.ReadAll(SmallName(i++ % kSmallFiles), out);
    benchmark::DoNotOptimize(out.data());
  }
  timing.Compare("stormlib_small_hit");
}
BENCHMARK(BM_RealStoreSmallHit);

// Small served reads (4 KiB from common.MPQ through the serve loop's store) while `busy`
// readers with stores of their own read 1 MiB files of the same archive without pause, as
// the prefetch workers read (below-normal priority, background reads). With busy:-3 the three
// readers read a 1 MiB file of another client instead (one archive, so one of them reads at a
// time, as on the shared archive): what the busy machine alone costs, without any lock shared.
// gap_us: the served thread sleeps that long between reads, as a serve worker waits for the
// client's next request; with a gap longer than the background readers' grace after a served
// read, they read between the served reads and a served read may find one of their pieces
// under way. background_MiB_per_s: what the busy readers read meanwhile.
void BM_RealSmallReadBesidePrefetch(benchmark::State& state) {
  const MpqStore& store = RealisticStore();
  const bool elsewhere = state.range(0) < 0;
  const int busy = static_cast<int>(std::abs(state.range(0)));
  const auto gap = std::chrono::microseconds(state.range(1));
  if (elsewhere) Small();
  static std::vector<MpqStore*>* others = [] {
    auto* list = new std::vector<MpqStore*>;
    for (int i = 0; i < 3; ++i) {
      list->push_back(new MpqStore);
      list->back()->Mount(Realistic().clientRoot);
    }
    return list;
  }();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> backgroundBytes{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < busy; ++t) {
    readers.emplace_back([&, t] {
      qvt::platform::SetCurrentThreadBelowNormal();
      qvt::host::mpq::SetBackgroundReads(true);
      std::vector<uint8_t> out;
      for (int i = t; !stop.load(); ++i) {
        out.clear();
        if (elsewhere) {
          Small().store.ReadAll("Big\\OneMiB.bin", out);
        } else {
          (*others)[static_cast<size_t>(t)]->ReadAll(LargeName(i % kLargeFiles), out);
        }
        backgroundBytes += out.size();
      }
    });
  }
  std::vector<uint64_t> ticks;
  std::vector<uint8_t> out;
  int i = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    const uint64_t start = qvt::platform::PerformanceCounter();
    out.clear();
    store.ReadAll(SmallName(i++ % kSmallFiles), out);
    ticks.push_back(qvt::platform::PerformanceCounter() - start);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  std::sort(ticks.begin(), ticks.end());
  const double perUs = static_cast<double>(qvt::platform::PerformanceFrequency()) / 1e6;
  const double p99 = static_cast<double>(ticks[ticks.size() * 99 / 100]) / perUs;
  state.counters["median_us"] = static_cast<double>(ticks[ticks.size() / 2]) / perUs;
  state.counters["p99_us"] = p99;
  const std::string reference = "idle_p99_gap" + std::to_string(state.range(1));
  if (busy == 0) {
    References()[reference] = p99;
  } else {
    state.counters["x_idle_p99"] = p99 / References()[reference];
    state.counters["background_MiB_per_s"] =
        static_cast<double>(backgroundBytes.load()) / (1 << 20) / took.count();
  }
}
BENCHMARK(BM_RealSmallReadBesidePrefetch)
    ->Args({0, 0})
    ->Args({3, 0})
    ->Args({-3, 0})
    ->Args({0, 200})
    ->Args({3, 200})
    ->Args({-3, 200})
    ->ArgNames({"busy", "gap_us"})
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
