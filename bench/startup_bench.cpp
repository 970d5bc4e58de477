// Start-up of serve mode on a realistic client (20 archives with 100,000-name listfiles, one
// loose folder of 10,000 files, everything an hour old): the real executable, started as a
// user starts it, timed from its spawn to its ready line on standard output, next to the
// archive library opening the same archives directly in this process. The store's mount
// alone, in this process, is reported too. Every row runs a warm-up first, so that the page
// cache holds the client for all of them.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <StormLib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/mpq_store.h"
#include "raw_archives.h"
#include "fixtures/realistic_client.h"

extern char** environ;

namespace {

using qvt::fixtures::RealisticClient;
using qvt::host::mpq::MpqStore;
using Clock = std::chrono::steady_clock;

constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n";

std::string& ScratchRoot() {
  static auto* root = new std::string;
  return *root;
}

void RemoveScratchRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchRoot(), ignored);
}

const RealisticClient& Client() {
  static const RealisticClient* client = [] {
    const auto stamp = Clock::now().time_since_epoch().count();
    ScratchRoot() = (std::filesystem::temp_directory_path() /
                     ("qvt-bench-startup-" + std::to_string(stamp))).string();
    std::atexit(RemoveScratchRoot);
    auto* made = new RealisticClient(ScratchRoot());
    if (!made->ok) std::fprintf(stderr, "startup_bench: the realistic client was not written\n");
    return made;
  }();
  return *client;
}

// Seconds per iteration of the reference rows, for the ratios of later rows.
std::map<std::string, double>& References() {
  static auto* references = new std::map<std::string, double>;
  return *references;
}

void Compare(benchmark::State& state, double seconds, const std::string& reference) {
  const double base = References()[reference];
  state.counters["x_" + reference] = base > 0 ? seconds / base : 0;
}

pid_t SpawnProgram(const std::vector<std::string>& args,
                   const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// One start of the host as a user's launcher makes it: serve mode with a console, on the
// client's data folder, watching a stand-in client. Returns the seconds from the spawn to the
// ready line (negative when the line never came); then ends the stand-in, so the host ends by
// itself, and waits for both (not timed).
double StartHostOnce() {
  const pid_t client = SpawnProgram({"/bin/sleep", "600"}, nullptr);
  if (client <= 0) return -1;
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);

  const auto start = Clock::now();
  const pid_t host = SpawnProgram({QVT_HOST_EXE, "--data", Client().clientRoot + "/Data",
                                   "--console", "--client-pid", std::to_string(client)},
                                  &actions);
  close(out[1]);
  posix_spawn_file_actions_destroy(&actions);
  double seconds = -1;
  std::string seen;
  char buffer[4096];
  while (host > 0) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
    if (seen.find(kReadyLine) != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  if (host > 0) waitpid(host, nullptr, 0);
  return seconds;
}

// Reference: the archive library opening the client's archives in this process (closing them
// is not timed, as the host's end is not).
void BM_StartupStormLibOpenAll(benchmark::State& state) {
  // Warm-up.
  for (HANDLE handle : qvt::bench::OpenRawArchives(Client().archivePaths)) SFileCloseArchive(handle);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::vector<HANDLE> handles = qvt::bench::OpenRawArchives(Client().archivePaths);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += elapsed;
    state.SetIterationTime(elapsed);
    if (handles.size() != Client().archivePaths.size()) {
      state.SkipWithError("an archive did not open");
    }
    for (HANDLE handle : handles) SFileCloseArchive(handle);
  }
  References()["stormlib_open"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartupStormLibOpenAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// The serve loop's store mounted in this process. The loose folder's index is the process's
// and made once, by the warm-up: the rows below mount with it known already.
void BM_StartupStoreMount(benchmark::State& state) {
  delete new MpqStore;
  {
    MpqStore warm;
    warm.Mount(Client().clientRoot);
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto* store = new MpqStore;
    store->Mount(Client().clientRoot);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += elapsed;
    state.SetIterationTime(elapsed);
    delete store;
  }
  Compare(state, seconds / static_cast<double>(state.iterations()), "stormlib_open");
}
BENCHMARK(BM_StartupStoreMount)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// The real executable, from its spawn to its ready line.
void BM_StartupHostToReadyLine(benchmark::State& state) {
  if (StartHostOnce() < 0) {  // warm-up
    state.SkipWithError("the host printed no ready line");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const double elapsed = StartHostOnce();
    if (elapsed < 0) {
      state.SkipWithError("the host printed no ready line");
      return;
    }
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  Compare(state, seconds / static_cast<double>(state.iterations()), "stormlib_open");
}
BENCHMARK(BM_StartupHostToReadyLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace
