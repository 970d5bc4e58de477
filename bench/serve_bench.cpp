// The client link as the companion sees it: the host's serve workers in a child process on
// a fixture client folder (a standard archive and a loose folder of 10,000 files) (the byte cache's hooks registered, so repeated opens are answered
// from memory as in a host that has served a while), the companion stand-in in this process.
//
//   - exists round trips on one channel and on every channel at once (median, p99, rate);
//   - whole-file fetches of 1, 16 and 64 MiB by mapping the blob section and by read
//     requests, the open + close alone of a cached file (shared bytes, a parked section
//     handed out again), and the first open + close of a file nothing holds yet (the store's
//     read, the served hooks, a new section);
//   - read requests of 512 KiB chunks of one open section, the host's side of a read;
// and the references, measured in the same run:
//   - a bare futex ping-pong between two processes;
//   - memcpy between warm buffers (also of one 512 KiB chunk);
//   - creating and filling a shared section as the blob table does (memcpy into a fresh
//     mapping), and the same filled with ftruncate + pwrite instead (no page faults in the
//     writer's address space).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "companion/channel_client.h"
#include "companion/companion.h"
#include "data/cache_hooks.h"
#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "host/host_state.h"
#include "host/ipc.h"
#include "core/registry.h"
#include "host/serve_worker.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/shared_memory.h"
#include "platform/threads.h"

namespace {

namespace ipc = qvt::host::ipc;
namespace platform = qvt::platform;
using qvt::companion::Companion;
using qvt::companion::FetchVia;

constexpr int kWarmUpRoundTrips = 2000;
constexpr const char* kExistsPath = "World\\Bench\\Known.txt";  // in the standard archive
constexpr int64_t kMiB = 1024 * 1024;

std::string BigFileName(int64_t bytes) {
  return "Data\\Bench\\Big" + std::to_string(bytes / kMiB) + ".bin";
}

// Files opened once each by the first-open row: nothing has read them before.
constexpr int kFirstOpens = 4;
std::string FirstOpenName(int64_t bytes, int index) {
  return "Data\\Bench\\First" + std::to_string(bytes / kMiB) + "_" + std::to_string(index) + ".bin";
}

using qvt::bench::Microseconds;
using qvt::bench::ReportRoundTrips;
using qvt::bench::Spawn;
using qvt::bench::Stop;

// --- The host under test ----------------------------------------------------------------

// Runs in the child: what serve mode sets up, then the workers (the main thread among them).
[[noreturn]] void ServeAsHost(const std::string& root, uint32_t session) {
  qvt::host::g_clientRoot = root;
  qvt::host::SetClientRoot(root);
  qvt::host::g_mpq = new qvt::host::mpq::MpqStore();
  qvt::host::g_mpq->Mount(root);
  qvt::scripts::hostext::RegisterCacheHooks();
  if (!ipc::Create(session)) _exit(1);
  qvt::host::SessionBlobs();
  const uint32_t channels = ipc::ChannelCount();
  const uint32_t workers = channels > 1 ? channels - 1 : 1;
  for (uint32_t i = 1; i < workers; ++i) std::thread(&qvt::host::ServeWorker).detach();
  qvt::host::ServeWorker();
  _exit(0);
}

class BenchHost {
 public:
  BenchHost()
      : root_((std::filesystem::temp_directory_path() /
               ("qvt-serve-bench-" + std::to_string(getpid())))
                  .string()),
        session_(0x70000000u | static_cast<uint32_t>(getpid())) {
    const qvt::fixtures::ClientFolder client(root_);
    bool written = client.AddArchive("common.MPQ", {{kExistsPath, "known"}});
    for (const int64_t size : {1 * kMiB, 16 * kMiB, 64 * kMiB}) {
      std::string bytes(static_cast<size_t>(size), '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 >> 7);
      written = written && client.AddLooseFile("patch-5.mpq", BigFileName(size), bytes);
      for (int i = 0; i < kFirstOpens; ++i) {
        written = written && client.AddLooseFile("patch-5.mpq", FirstOpenName(size, i), bytes);
      }
    }
    // A loose folder of realistic size, every folder an hour old (so that a resolver that
    // trusts settled folder listings can do so at once).
    for (int f = 0; f < 10000 && written; ++f) {
      written = client.AddLooseFile(
          "patch-5.mpq", "World\\Loose" + std::to_string(f / 100) + "\\f" + std::to_string(f) + ".txt",
          "x");
    }
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_directory()) std::filesystem::last_write_time(entry.path(), old);
    }
    if (!written) return;
    child_ = Spawn([this] { ServeAsHost(root_, session_); });
    // The child needs a moment to mount and create the window: poll for it.
    for (int i = 0; i < 10000 && !link_.Connect(session_); ++i) platform::SleepMilliseconds(1);
    ready_ = link_.ChannelCount() != 0;
    // The first open of each file reads it from the store and fills the byte cache.
    for (const int64_t size : {1 * kMiB, 16 * kMiB, 64 * kMiB}) {
      ready_ = ready_ && link_.Fetch(0, BigFileName(size), FetchVia::Map).found;
    }
  }

  ~BenchHost() {
    const uint32_t channels = link_.ChannelCount();
    link_.Disconnect();
    if (child_ > 0) Stop(child_);
    // The host was killed: remove the names it would have removed itself.
    platform::UnlinkSharedName(ipc::names::Window(session_));
    for (uint32_t i = 0; i < channels; ++i) {
      platform::UnlinkSharedName(ipc::names::RequestEvent(session_, i));
      platform::UnlinkSharedName(ipc::names::ResponseEvent(session_, i));
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  bool ready() const { return ready_; }
  Companion& link() { return link_; }
  // Where a loose file of the fixture lies on disk.
  std::string LoosePath(const std::string& name) const {
    std::string relative = name;
    for (char& c : relative) c = c == '\\' ? '/' : c;
    return qvt::fixtures::ClientFolder(root_).DataPath("patch-5.mpq") + "/" + relative;
  }

 private:
  std::string root_;
  uint32_t session_;
  pid_t child_ = -1;
  Companion link_;
  bool ready_ = false;
};

BenchHost& Host() {
  static BenchHost host;
  return host;
}

// --- References -------------------------------------------------------------------------

// Medians and p99s of the ping-pong and the time per iteration of the section fills, kept
// so that the rows of the link report their ratio to them.
double g_pingPongMedianUs = 0;
double g_pingPongP99Us = 0;
double g_pwriteFillSeconds[3] = {0, 0, 0};  // 1, 16, 64 MiB
double g_newMemoryReadSeconds[3] = {0, 0, 0};

int SizeSlot(int64_t bytes) { return bytes <= kMiB ? 0 : bytes <= 16 * kMiB ? 1 : 2; }

void BM_FutexPingPong(benchmark::State& state) {
  qvt::bench::EventPingPong(state, "Local\\qvt_serve_bench_" + std::to_string(getpid()));
  g_pingPongMedianUs = state.counters["median_us"];
  g_pingPongP99Us = state.counters["p99_us"];
}

// The median and p99 of a row as multiples of the ping-pong's.
void CompareWithPingPong(benchmark::State& state) {
  if (g_pingPongMedianUs <= 0 || g_pingPongP99Us <= 0) return;
  state.counters["x_pingpong_median"] = state.counters["median_us"] / g_pingPongMedianUs;
  state.counters["x_pingpong_p99"] = state.counters["p99_us"] / g_pingPongP99Us;
}
BENCHMARK(BM_FutexPingPong)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(size, 1);
  std::vector<uint8_t> to(size, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// What placing a file costs the blob table: a fresh named section, memcpy into its mapping
// (every page faulted in on first touch), then unmap and remove.
void BM_SectionCreateFill(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> file(size, 7);
  const std::string name = "Local\\qvt_serve_bench_section_" + std::to_string(getpid());
  for (auto _ : state) {
    platform::SharedMemory section;
    if (!platform::CreateSharedMemoryExclusive(name, size, section)) {
      state.SkipWithError("cannot create a section");
      break;
    }
    std::memcpy(section.view, file.data(), size);
    platform::CloseSharedMemory(section);
    platform::UnlinkSharedName(name);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// What the blob table does instead: the section is filled through its file before it is
// mapped, so the kernel copies into its pages without faulting them into this process.
void BM_SectionPwriteFill(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> file(size, 7);
  const std::string name = "Local\\qvt_serve_bench_pwrite_" + std::to_string(getpid());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    platform::SharedMemory section;
    if (!platform::CreateSharedMemoryExclusive(name, size, section, file)) {
      state.SkipWithError("cannot create a section");
      break;
    }
    platform::CloseSharedMemory(section);
    platform::UnlinkSharedName(name);
  }
  g_pwriteFillSeconds[SizeSlot(state.range(0))] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// What a first open cannot avoid besides the section: the file read into memory nobody has
// written yet, as the store reads it (every page is new to the process).
void BM_ReadIntoNewMemory(benchmark::State& state) {
  const std::string path = Host().LoosePath(BigFileName(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A mapping of its own each time: an allocator would hand back pages it already touched.
    const auto size = static_cast<size_t>(state.range(0));
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool whole = memory != MAP_FAILED && fd >= 0 &&
                       pread(fd, memory, size, 0) == static_cast<ssize_t>(size);
    if (fd >= 0) close(fd);
    if (memory != MAP_FAILED) munmap(memory, size);
    if (!whole) {
      state.SkipWithError("cannot read the file");
      break;
    }
  }
  g_newMemoryReadSeconds[SizeSlot(state.range(0))] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// --- The link ---------------------------------------------------------------------------

// Sequential requests on channel 0; `expected` is the status every reply must carry.
void RoundTrips(benchmark::State& state, const std::vector<uint8_t>& request, uint64_t expected) {
  BenchHost& host = Host();
  if (!host.ready()) {
    state.SkipWithError("the host did not start");
    return;
  }
  Companion& link = host.link();
  for (int i = 0; i < kWarmUpRoundTrips; ++i) link.Exchange(0, request);
  std::vector<uint64_t> ticks;
  ticks.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const uint64_t start = platform::PerformanceCounter();
    const qvt::companion::Reply reply = link.Exchange(0, request);
    ticks.push_back(platform::PerformanceCounter() - start);
    if (!reply.ok || reply.Status() != expected) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(ticks.size()), benchmark::Counter::kIsRate);
  ReportRoundTrips(state, ticks);
  CompareWithPingPong(state);
}

void BM_ExistsOneChannel(benchmark::State& state) {
  RoundTrips(state, qvt::companion::PathRequest(qvt::companion::kOpcodeExists, kExistsPath),
             qvt::companion::kStatusOk);
}
BENCHMARK(BM_ExistsOneChannel)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The link without any store work: a request of an unknown opcode is answered [2] at once,
// so this is the floor of a small request (encoding, the channel, decoding, profiling).
void BM_BadRequestOneChannel(benchmark::State& state) {
  RoundTrips(state, qvt::companion::NumberRequest({9}), qvt::companion::kStatusBad);
}
BENCHMARK(BM_BadRequestOneChannel)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Every channel busy from its own thread; one iteration is `kPerChannel` requests on each.
void BM_ExistsAllChannels(benchmark::State& state) {
  BenchHost& host = Host();
  if (!host.ready()) {
    state.SkipWithError("the host did not start");
    return;
  }
  Companion& link = host.link();
  const uint32_t channels = link.ChannelCount();
  constexpr uint32_t kPerChannel = 20000;
  std::vector<uint64_t> all;
  std::atomic<uint64_t> failures{0};
  uint64_t requests = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<std::vector<uint64_t>> ticks(channels);
    const uint64_t start = platform::PerformanceCounter();
    std::vector<std::thread> callers;
    for (uint32_t channel = 0; channel < channels; ++channel) {
      callers.emplace_back([&, channel] {
        ticks[channel].reserve(kPerChannel);
        for (uint32_t i = 0; i < kPerChannel; ++i) {
          const uint64_t t0 = platform::PerformanceCounter();
          if (!link.Exists(channel, kExistsPath).ok) failures.fetch_add(1);
          ticks[channel].push_back(platform::PerformanceCounter() - t0);
        }
      });
    }
    for (auto& caller : callers) caller.join();
    const double elapsed = Microseconds(platform::PerformanceCounter() - start) / 1e6;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    requests += static_cast<uint64_t>(channels) * kPerChannel;
    for (const auto& list : ticks) all.insert(all.end(), list.begin(), list.end());
  }
  if (failures.load() != 0) state.SkipWithError("exists requests failed");
  state.counters["channels"] = channels;
  state.counters["requests_per_s"] = static_cast<double>(requests) / seconds;
  ReportRoundTrips(state, all);
  CompareWithPingPong(state);
}
BENCHMARK(BM_ExistsAllChannels)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opens and closes the file `name(iteration)` names once per iteration on channel 0 and
// reports the rate against the section fill's (1: as fast as creating and filling the
// section) and, for a first open, against reading the file into new memory plus that fill.
template <typename Name>
void OpenCloseRows(benchmark::State& state, Name name, bool againstRead) {
  BenchHost& host = Host();
  if (!host.ready()) {
    state.SkipWithError("the host did not start");
    return;
  }
  Companion& link = host.link();
  int index = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const qvt::companion::Reply open = link.Open(0, name(index++));
    if (!open.ok || open.Status() != qvt::companion::kStatusOk) {
      state.SkipWithError("the open failed");
      break;
    }
    link.Close(0, static_cast<uint32_t>(open.numbers[1]));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  const double fill = g_pwriteFillSeconds[SizeSlot(state.range(0))];
  if (fill > 0 && seconds > 0) state.counters["x_pwrite_rate"] = fill / seconds;
  const double floor = fill + g_newMemoryReadSeconds[SizeSlot(state.range(0))];
  if (againstRead && floor > fill && seconds > 0) state.counters["x_read_and_fill"] = floor / seconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Open and close only: the host's side of a large file the byte cache holds (its bytes are
// shared, not copied; the section closed by the previous iteration waits parked and comes
// back under the new handle).
void BM_OpenAndClose(benchmark::State& state) {
  const std::string path = BigFileName(state.range(0));
  OpenCloseRows(state, [&](int) { return path; }, false);
}

// The first open and close of files nothing has read yet: the store reads each into new
// memory, the served hooks see it (the byte cache keeps those very bytes) and a new section
// is made and filled.
void BM_FirstOpenAndClose(benchmark::State& state) {
  OpenCloseRows(state, [&](int index) { return FirstOpenName(state.range(0), index); }, true);
}

void Fetch(benchmark::State& state, FetchVia via) {
  BenchHost& host = Host();
  if (!host.ready()) {
    state.SkipWithError("the host did not start");
    return;
  }
  Companion& link = host.link();
  const std::string path = BigFileName(state.range(0));
  for (auto _ : state) {
    const qvt::companion::Fetched file = link.Fetch(0, path, via);
    if (!file.ok || file.bytes.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the fetch failed");
      break;
    }
    benchmark::DoNotOptimize(file.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_FetchByMap(benchmark::State& state) { Fetch(state, FetchVia::Map); }
void BM_FetchByRead(benchmark::State& state) { Fetch(state, FetchVia::Read); }

void FileSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 * kMiB)->Arg(16 * kMiB)->Arg(64 * kMiB)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The host's side of a read request: 512 KiB chunks of one open 16 MiB section, in turn, on
// a channel of their own, with the reply taken into a reused buffer and only its status and
// length checked (the companion stand-in's decoding copies are left out). The reference is a
// memcpy of 512 KiB between warm buffers in the same run; the chunk's trip through the host
// (out of the section into the slot) and the stand-in's copy out of the slot are two of them.
void BM_ReadChunkRoundTrip(benchmark::State& state) {
  BenchHost& host = Host();
  if (!host.ready()) {
    state.SkipWithError("the host did not start");
    return;
  }
  constexpr uint32_t kChunk = qvt::companion::kReadChunk;
  constexpr uint32_t kFileSize = 16 * kMiB;
  constexpr uint32_t kChannel = 1;
  qvt::companion::ChannelClient raw;
  const qvt::companion::Reply open = host.link().Open(0, BigFileName(kFileSize));
  if (!raw.Open(host.link().Session()) || raw.ChannelCount() <= kChannel || !open.ok ||
      open.Status() != qvt::companion::kStatusOk || open.numbers.size() != 3) {
    state.SkipWithError("the section could not be opened");
    return;
  }
  const auto handle = static_cast<uint32_t>(open.numbers[1]);

  std::vector<uint8_t> from(kChunk, 1);
  std::vector<uint8_t> to(kChunk, 2);
  std::vector<uint64_t> copies;
  for (int i = 0; i < 200; ++i) {
    const uint64_t t0 = platform::PerformanceCounter();
    std::memcpy(to.data(), from.data(), kChunk);
    benchmark::ClobberMemory();
    copies.push_back(platform::PerformanceCounter() - t0);
  }
  std::sort(copies.begin(), copies.end());
  const double memcpyUs = Microseconds(copies[copies.size() / 2]);

  std::vector<uint8_t> reply;
  reply.reserve(kChunk + 64);
  std::vector<uint64_t> ticks;
  uint32_t offset = 0;
  auto readOnce = [&] {
    const std::vector<uint8_t> request = qvt::companion::NumberRequest(
        {qvt::companion::kOpcodeRead, handle, offset, kChunk});
    offset = (offset + kChunk) % kFileSize;
    const uint64_t t0 = platform::PerformanceCounter();
    const bool ok = raw.Call(kChannel, request, reply, 10000) == qvt::companion::CallStatus::Ok;
    const uint64_t elapsed = platform::PerformanceCounter() - t0;
    // [0, blob of 512 KiB]: its length tells that the whole chunk came.
    return ok && reply.size() > kChunk && reply.size() < kChunk + 32 ? elapsed : 0;
  };
  for (uint32_t i = 0; i < 2 * kFileSize / kChunk; ++i) readOnce();  // every page touched
  for (auto _ : state) {
    const uint64_t elapsed = readOnce();
    if (elapsed == 0) {
      state.SkipWithError("a read failed");
      break;
    }
    ticks.push_back(elapsed);
  }
  host.link().Close(0, handle);
  ReportRoundTrips(state, ticks);
  state.counters["memcpy_us"] = memcpyUs;
  if (memcpyUs > 0) state.counters["x_memcpy_median"] = state.counters["median_us"] / memcpyUs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_ReadChunkRoundTrip)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Memcpy)->Apply(FileSizes);
BENCHMARK(BM_SectionCreateFill)->Apply(FileSizes);
BENCHMARK(BM_SectionPwriteFill)->Apply(FileSizes);
BENCHMARK(BM_ReadIntoNewMemory)->Apply(FileSizes);
BENCHMARK(BM_OpenAndClose)->Apply(FileSizes);
BENCHMARK(BM_FirstOpenAndClose)->Apply(FileSizes)->Iterations(kFirstOpens);
BENCHMARK(BM_FetchByMap)->Apply(FileSizes);
BENCHMARK(BM_FetchByRead)->Apply(FileSizes);

}  // namespace
