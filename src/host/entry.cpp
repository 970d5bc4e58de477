#include "host/entry.h"

#include <cstdio>
#include <string>

#include "host/command_line.h"
#include "core/config.h"
#include "host/host_state.h"
#include "core/log.h"
#include "host/modes.h"
#include "host/notice.h"
#include "host/usage.h"
#include "core/profile.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace qvt::host {
namespace {

constexpr size_t kModulePathCapacity = 260;

std::string DefaultDataDir() {
  const std::string exe = platform::ModuleFileName(kModulePathCapacity);
  const size_t cut = exe.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  return exe.substr(0, cut);
}

bool ConsoleOpensWanted(bool optionGiven) {
  if (optionGiven) return true;
  if (config::Env("QVT_HOST_CONSOLE_OPENS", false)) return true;
  const std::string root = ClientRootOfDataDir();
  if (root.empty()) return false;
  const std::string marker = root + "\\QuorvantisConsoleOpens.flag";
  return platform::FileAttributes(marker) != platform::kInvalidAttributes;
}

// Interrupt, terminate or hang-up: end as the client's end would, then as the signal would.
// The ending line goes to the file alone: a console that nobody reads must not hold the end.
void EndOnSignal(int signal) {
  log::StopConsoleCopies();
  core::log::Printf("host: signal %d, ending", signal);
  EndServeModeOnSignal();
  EndProvideModeOnSignal();
  EndBakeModeOnSignal();
  core::log::Flush();
}

}  // namespace

int RunHost(int argc, const char* const* argv) {
  // A write past the file-size limit, or to a pipe whose reader has gone (a closed console),
  // fails instead of ending the process.
  platform::IgnoreFileSizeLimitSignal();
  platform::IgnoreBrokenPipeSignal();

  const CommandLine cl = ParseCommandLine(argc, argv);
  // Asked for a text, not a run: no log, no mount.
  if (cl.info != InfoRequest::None) {
    const std::string text = cl.info == InfoRequest::Help ? UsageText() : VersionText();
    // A text that did not reach its reader (a full disk, a closed pipe) is no success.
    const bool written = std::fputs(text.c_str(), stdout) != EOF;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
  }

  // Before any thread exists: every thread started later leaves the ending signals to the
  // watcher.
  platform::WatchEndSignals(&EndOnSignal);

  g_dataDir = DefaultDataDir();
  if (cl.dataDir) g_dataDir = *cl.dataDir;
  g_clientPid = cl.clientPid;
  g_console = cl.console;
  g_consoleOpenLog = ConsoleOpensWanted(cl.consoleOpens);

  const std::string logPath = g_dataDir + "\\QuorvantisHost.log";
  const bool provide = !cl.provides.empty();
  log::Open(logPath.c_str());

  core::log::Printf("QuorvantisHost starting (build %s %s)", __DATE__, __TIME__);
  profile::LogSettings();
  core::log::Printf("host: transform cache limit=%zu MB entry=%zu MB consoleOpenLog=%u serveNative=%u",
                    static_cast<size_t>(TransformCacheMaxBytes() / 1048576ull),
                    static_cast<size_t>(TransformCacheMaxEntry() / 1048576ull),
                    g_consoleOpenLog ? 1u : 0u,
                    (ServeNativeArchives() || g_serveNativeForced) ? 1u : 0u);
  for (const std::string& line : cl.ignored) Notice(log::Level::Info, "%s", line.c_str());

  int status = 0;
  if (provide) {
    status = RunProvideMode(cl.provides);
  } else if (cl.bakeOut) {
    status = RunBakeMode(BakeRequest{*cl.bakeOut, cl.jobs, cl.manifest.value_or(std::string())});
  } else {
    status = RunServeMode();
  }
  log::Close();
  return status;
}

}  // namespace qvt::host
