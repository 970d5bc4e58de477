#pragma once
// One bake by the real executable, as a user starts it, with what the bake benchmark reads
// of it: the wall time from the start to the end, the process's CPU time and peak resident
// memory (wait4), the machine's load when it started, and the figures the bake logged.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace qvt::bench {

// The "bake: figures" line of the log, in milliseconds.
struct BakeFigures {
  unsigned jobs = 0;
  double wallMs = 0;
  double translateCpuMs = 0;
  double archiveMs = 0;
  double outputMs = 0;
};

struct BakeRun {
  int status = -1;     // exit status; -1 when it did not end normally
  double seconds = 0;  // from the spawn to the end
  double cpuSeconds = 0;
  double peakMegabytes = 0;  // resident, 2^20 bytes
  double load = 0;           // one-minute load average at the start
  bool logged = false;       // figures and summary found in the log
  BakeFigures figures;
  double outMegabytes = 0;   // the summary's "MB out" (10^6 bytes)
  std::string summary;
};

inline double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The environment without the host's own settings, so that a developer's shell cannot change
// what is measured.
inline std::vector<char*> EnvironmentWithoutQvt() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QVT_", 4) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// The last "bake: figures" and summary lines of the log.
inline void ReadBakeLog(const std::string& logPath, BakeRun& run) {
  std::ifstream log(logPath);
  bool figures = false;
  bool summary = false;
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("bake: figures ");
    if (at != std::string::npos) {
      BakeFigures f;
      figures = std::sscanf(line.c_str() + at, "bake: figures jobs=%u wall_ms=%lf translate_cpu_ms=%lf archive_ms=%lf output_ms=%lf",
                            &f.jobs, &f.wallMs, &f.translateCpuMs, &f.archiveMs, &f.outputMs) == 5;
      run.figures = f;
    }
    const size_t baked = line.find("files baked");
    if (baked != std::string::npos) {
      run.summary = line.substr(line.find("bake: "));
      const size_t out = line.find(" MB out");
      const size_t start = line.rfind(", ", out);
      summary = out != std::string::npos && start != std::string::npos &&
                std::sscanf(line.c_str() + start + 2, "%lf", &run.outMegabytes) == 1;
    }
  }
  run.logged = figures && summary;
}

// The resident memory of this process now, in MB: a child forked now starts its peak there.
inline double OwnResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The executable that bakes: the build's own, or the one QVT_BENCH_HOST names (an older build,
// to compare two builds in turn on the same machine).
inline std::string HostExecutable() {
  const char* named = std::getenv("QVT_BENCH_HOST");
  return named != nullptr && *named != '\0' ? named : QVT_HOST_EXE;
}

// Bakes the client whose data folder is `data` into `out` with `jobs` threads; standard
// output and error go to `consoleFile`. The host is started by fork and exec, not by
// posix_spawn: a child that shares this process's memory until its exec inherits this
// process's peak as its own, where a forked one starts from this process's resident memory.
inline BakeRun RunBake(const std::string& data, const std::string& out, unsigned jobs, const std::string& consoleFile,
                       const std::string& manifest = "") {
  std::vector<std::string> args = {HostExecutable(), "--data", data, "--bake", out, "--jobs", std::to_string(jobs)};
  if (!manifest.empty()) args.insert(args.end(), {"--manifest", manifest});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> env = EnvironmentWithoutQvt();

  BakeRun run;
  const std::string logPath = data + "/QuorvantisHost.log";
  std::remove(logPath.c_str());  // the figures read afterwards are this bake's
  run.load = LoadAverage();
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int console = open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (console < 0 || nothing < 0 || dup2(console, STDOUT_FILENO) < 0 || dup2(console, STDERR_FILENO) < 0 ||
        dup2(nothing, STDIN_FILENO) < 0) {
      _exit(127);
    }
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ReadBakeLog(logPath, run);
  return run;
}

}  // namespace qvt::bench
