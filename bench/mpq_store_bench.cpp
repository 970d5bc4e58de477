// Game data store: look-up costs on a client of 4 loose roots and 20 archives, reader
// scaling over one and over eight archives, and mount cost with large listfiles.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "data/mpq_archive_check.h"
#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "fixtures/mpq_writer.h"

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

void BM_MissOver4LooseRootsAnd20Archives(benchmark::State& state) {
  const MpqStore& store = Small().store;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.LocateAndRead("World\\Maps\\Azeroth\\Azeroth_30_40.adt",
                                                 false, out));
  }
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

}  // namespace
