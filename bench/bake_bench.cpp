// Bake mode through the real executable on two generated clients (fixtures/bake_bench_client.h),
// each figure next to its reference from the same run:
//
//   folder: a bake into a folder with --jobs 8 against the same bake with --jobs 1, in wall
//           time from the start to the end (target: at most 0.25 on 8 cores), into a folder
//           beside the client and, where the machine has one, into a memory file system (which
//           tells the bake's own work from the disk's);
//   archive: a bake into an archive with --jobs 8 against 1.5 x its translations' CPU time
//           divided by the jobs, plus the archive library adding the same finished files (those
//           of the folder bake) to a new archive in this process (target: at most 1);
//   memory: the peak resident memory of bakes (archive, then folder) of a client whose baked
//           files total more than 2 GB (target: under 512 MB).
//
// The machine may be shared: the one-minute load average is printed beside every figure, and
// the timed rows run kRounds rounds, subject and reference in turn, and compare the fastest
// of each. Run by hand from a release build, not by the tests: build/release/bench/bake_bench.
// The large client takes about 3 GB of disk and its output as much again while its row runs;
// every generated file is removed at the end (an interrupted run leaves its
// /tmp/qvt-bench-bake-* folder behind). QVT_BENCH_HOST=<executable> bakes with another build
// (bake_run.h), e.g. an older one to compare with in turn.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bake_run.h"
#include "fixtures/bake_bench_client.h"
#include "raw_archives.h"

namespace {

namespace fs = std::filesystem;
using qvt::bench::BakeRun;
using Clock = std::chrono::steady_clock;
using Members = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

constexpr const char* kLoose = "patch-5.mpq";
constexpr unsigned kJobs = 8;
constexpr int kRounds = 3;
constexpr double kMemoryLimitMegabytes = 512;

std::string& ScratchRoot() {
  static auto* root = new std::string;
  return *root;
}

void RemoveScratchRoot() {
  std::error_code ignored;
  fs::remove_all(ScratchRoot(), ignored);
}

std::string Scratch(const std::string& relative) {
  if (ScratchRoot().empty()) {
    const auto stamp = Clock::now().time_since_epoch().count();
    ScratchRoot() = (fs::temp_directory_path() / ("qvt-bench-bake-" + std::to_string(stamp))).string();
    std::atexit(RemoveScratchRoot);
  }
  return ScratchRoot() + "/" + relative;
}

void Remove(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Writes a generated client below the scratch folder, in a forked child so that this
// process's memory stays small (a bake's peak starts from it); returns its data folder, or
// nothing.
std::string WriteClient(const std::string& name, const qvt::fixtures::BakeBenchClientSpec& spec) {
  const auto start = Clock::now();
  const std::string root = Scratch(name);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const qvt::fixtures::ClientFolder client(root);
    _exit(qvt::fixtures::WriteBakeBenchClient(client, kLoose, spec) ? 0 : 1);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  std::printf("bake_bench: client %s written: %.1f MB in %.1f s; baked by %s\n", name.c_str(),
              static_cast<double>(bytes) / 1e6, std::chrono::duration<double>(Clock::now() - start).count(),
              qvt::bench::HostExecutable().c_str());
  return root + "/Data";
}

const std::string& TranslationClient() {
  static const auto* data = new std::string(WriteClient("translation", qvt::fixtures::TranslationBenchClient()));
  return *data;
}

void PrintBake(const std::string& what, const BakeRun& run) {
  std::printf("bake_bench: %-26s %7.2f s wall, %6.2f s CPU, peak %6.1f MB, load %4.1f | log: wall %.0f ms, "
              "translate CPU %.0f ms, archive %.0f ms, output %.0f ms | %s\n",
              what.c_str(), run.seconds, run.cpuSeconds, run.peakMegabytes, run.load, run.figures.wallMs,
              run.figures.translateCpuMs, run.figures.archiveMs, run.figures.outputMs, run.summary.c_str());
}

void PrintRatio(const std::string& what, double ratio, const char* target, bool met) {
  std::printf("bake_bench: %s = %.3f (target %s): %s; load now %.1f\n", what.c_str(), ratio, target,
              met ? "met" : "MISSED", qvt::bench::LoadAverage());
}

// One bake, printed; false (and the row skipped) when it failed.
bool Bake(benchmark::State& state, const std::string& what, const std::string& data, const std::string& out,
          unsigned jobs, BakeRun& run, const std::string& manifest = "") {
  Remove(out);
  run = qvt::bench::RunBake(data, out, jobs, out + ".console", manifest);
  if (run.status != 0 || !run.logged) {
    std::printf("bake_bench: bake into %s ended with status %d (see %s.console)\n", out.c_str(), run.status,
                out.c_str());
    state.SkipWithError("the bake failed");
    return false;
  }
  PrintBake(what, run);
  return true;
}

// The faster of two runs.
const BakeRun& Faster(const BakeRun& a, const BakeRun& b) { return b.seconds < a.seconds ? b : a; }

// The folder the jobs-8 folder bake wrote and its manifest: the finished files of the
// archive row's reference.
const std::string kFolder8 = "folder-jobs8";

// A folder on a file system in memory, when the machine has one with room for the output.
std::string MemoryFolder() {
  std::error_code error;
  const fs::space_info space = fs::space("/dev/shm", error);
  if (error || space.available < (2ull << 30)) return {};
  return "/dev/shm/qvt-bench-bake-" + std::to_string(getpid());
}

struct JobsRatio {
  double ratio = -1;  // the fastest jobs-8 bake's wall time over the fastest jobs-1 bake's
  double eightSeconds = 0;
};

// kRounds bakes into `folder` with --jobs 1 and --jobs 8 in turn (the last jobs-8 output kept
// when `manifest` is given); prints the fastest of each and their ratio (negative when a
// bake failed).
JobsRatio FolderJobs(benchmark::State& state, const std::string& data, const std::string& where,
                     const std::string& folder, const std::string& manifest) {
  BakeRun fastestOne;
  BakeRun fastestEight;
  for (int round = 0; round < kRounds; ++round) {
    BakeRun one;
    BakeRun eight;
    const bool baked = Bake(state, "folder (" + where + "), --jobs 1:", data, folder + "-jobs1", 1, one);
    Remove(folder + "-jobs1");
    Remove(folder + "-jobs1.console");
    if (!baked || !Bake(state, "folder (" + where + "), --jobs 8:", data, folder, kJobs, eight, manifest)) return {};
    if (manifest.empty()) Remove(folder);
    Remove(folder + ".console");
    fastestOne = round == 0 ? one : Faster(fastestOne, one);
    fastestEight = round == 0 ? eight : Faster(fastestEight, eight);
  }
  const double ratio = fastestEight.seconds / fastestOne.seconds;
  std::printf("bake_bench: folder (%s), fastest of %d: --jobs 1 %.2f s (load %.1f), --jobs 8 %.2f s (load %.1f)\n",
              where.c_str(), kRounds, fastestOne.seconds, fastestOne.load, fastestEight.seconds, fastestEight.load);
  PrintRatio("folder (" + where + "), jobs 8 / jobs 1 wall", ratio, "<= 0.25", ratio <= 0.25);
  return {ratio, fastestEight.seconds};
}

void BM_BakeFolderJobs8VersusJobs1(benchmark::State& state) {
  const std::string& data = TranslationClient();
  if (data.empty()) {
    state.SkipWithError("the client was not written");
    return;
  }
  BakeRun warm;
  if (!Bake(state, "warm-up, --jobs 8:", data, Scratch("warm-up"), kJobs, warm)) return;  // the page cache holds the client now
  Remove(Scratch("warm-up"));
  for (auto _ : state) {
    const JobsRatio disk = FolderJobs(state, data, "disk", Scratch(kFolder8), Scratch(kFolder8 + ".manifest"));
    if (disk.ratio < 0) return;
    state.SetIterationTime(disk.eightSeconds);
    state.counters["disk_jobs8_to_jobs1"] = disk.ratio;
    const std::string memory = MemoryFolder();
    if (memory.empty()) continue;
    const JobsRatio inMemory = FolderJobs(state, data, "memory", memory, "");
    if (inMemory.ratio < 0) return;
    state.counters["memory_jobs8_to_jobs1"] = inMemory.ratio;
  }
}
BENCHMARK(BM_BakeFolderJobs8VersusJobs1)->UseManualTime()->Iterations(1);

// The files a folder bake wrote, in the order of its manifest, with their client names.
Members FinishedFiles(const std::string& folder, const std::string& manifest) {
  Members members;
  std::ifstream lines(manifest);
  for (std::string line; std::getline(lines, line);) {
    const size_t name = line.find('\t');
    const size_t source = line.find('\t', name + 1);
    if (source == std::string::npos || line.compare(source + 1, 8, "left out") == 0) continue;
    std::string path = line.substr(0, name);
    for (char& c : path) c = c == '\\' ? '/' : c;
    std::ifstream file(folder + "/" + path, std::ios::binary);
    if (!file) return {};
    members.emplace_back(line.substr(0, name),
                         std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  }
  return members;
}

// The seconds the archive library takes to add the folder bake's files to a new archive in
// this process; negative when it failed. The files are read first (not timed) and let go
// afterwards: a bake's peak starts from this process's memory.
double ReferenceSeconds(size_t& files, double& load) {
  double seconds = -1;
  {
    const Members members = FinishedFiles(Scratch(kFolder8), Scratch(kFolder8 + ".manifest"));
    files = members.size();
    load = qvt::bench::LoadAverage();
    const auto start = Clock::now();
    const bool written = !members.empty() && qvt::bench::WriteRawArchive(Scratch("reference.mpq"), members);
    if (written) seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Remove(Scratch("reference.mpq"));
  }
  malloc_trim(0);
  return seconds;
}

void BM_BakeArchiveVersusWork(benchmark::State& state) {
  const std::string& data = TranslationClient();
  BakeRun folder;
  if (!fs::exists(Scratch(kFolder8 + ".manifest")) &&
      !Bake(state, "folder, --jobs 8:", data, Scratch(kFolder8), kJobs, folder, Scratch(kFolder8 + ".manifest"))) {
    return;
  }
  for (auto _ : state) {
    BakeRun fastest;
    double library = 0;
    size_t files = 0;
    for (int round = 0; round < kRounds; ++round) {
      BakeRun bake;
      if (!Bake(state, "archive, --jobs 8:", data, Scratch("client.mpq"), kJobs, bake)) return;
      Remove(Scratch("client.mpq"));
      double load = 0;
      const double seconds = ReferenceSeconds(files, load);
      if (seconds < 0) {
        state.SkipWithError("the archive library did not write the reference archive");
        return;
      }
      std::printf("bake_bench: reference: the library adds the %zu finished files to a new archive in %.2f s "
                  "(load %.1f)\n",
                  files, seconds, load);
      fastest = round == 0 ? bake : Faster(fastest, bake);
      library = round == 0 ? seconds : std::min(library, seconds);
    }
    const double translation = fastest.figures.translateCpuMs / 1000.0 / kJobs;
    const double budget = 1.5 * translation + library;
    std::printf("bake_bench: archive, fastest of %d: bake %.2f s (load %.1f; translations %.2f s CPU / %u jobs = %.2f s), "
                "library %.2f s; budget 1.5 x %.2f + %.2f = %.2f s\n",
                kRounds, fastest.seconds, fastest.load, fastest.figures.translateCpuMs / 1000.0, kJobs, translation,
                library, translation, library, budget);
    const double ratio = fastest.seconds / budget;
    PrintRatio("archive, bake wall / budget", ratio, "<= 1", ratio <= 1);
    state.SetIterationTime(fastest.seconds);
    state.counters["bake_s"] = fastest.seconds;
    state.counters["library_s"] = library;
    state.counters["translate_cpu_s"] = fastest.figures.translateCpuMs / 1000.0;
    state.counters["bake_to_budget"] = ratio;
  }
  Remove(Scratch(kFolder8));
  Remove(Scratch(kFolder8 + ".manifest"));
}
BENCHMARK(BM_BakeArchiveVersusWork)->UseManualTime()->Iterations(1);

void BM_BakeLargeOutputPeakMemory(benchmark::State& state) {
  const std::string data = WriteClient("large", qvt::fixtures::LargeOutputBenchClient());
  if (data.empty()) {
    state.SkipWithError("the large client was not written");
    Remove(Scratch("large"));
    return;
  }
  malloc_trim(0);  // what earlier rows freed goes back: a bake's peak starts from this process's
  std::printf("bake_bench: this process holds %.1f MB resident (the floor of the peaks below)\n",
              qvt::bench::OwnResidentMegabytes());
  for (auto _ : state) {
    BakeRun archive;
    BakeRun folder;
    const bool baked = Bake(state, "large, archive:", data, Scratch("large.mpq"), kJobs, archive);
    Remove(Scratch("large.mpq"));
    if (!baked || !Bake(state, "large, folder:", data, Scratch("large-folder"), kJobs, folder)) break;
    Remove(Scratch("large-folder"));
    state.SetIterationTime(archive.seconds);
    for (const auto& [what, run] : {std::pair{"archive", &archive}, std::pair{"folder", &folder}}) {
      const bool large = run->outMegabytes > 2000;
      std::printf("bake_bench: large, %s: %.1f MB baked (%s 2 GB), peak %.1f MB\n", what, run->outMegabytes,
                  large ? "more than" : "NOT over", run->peakMegabytes);
      const double ratio = run->peakMegabytes / kMemoryLimitMegabytes;
      PrintRatio(std::string("large, ") + what + ", peak memory / 512 MB", ratio, "< 1", ratio < 1 && large);
    }
    state.counters["archive_peak_MB"] = archive.peakMegabytes;
    state.counters["folder_peak_MB"] = folder.peakMegabytes;
    state.counters["baked_MB"] = archive.outMegabytes;
  }
  Remove(Scratch("large"));
}
BENCHMARK(BM_BakeLargeOutputPeakMemory)->UseManualTime()->Iterations(1);

}  // namespace
