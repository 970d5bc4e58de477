// Interrupt, terminate and hang-up through the real executable: a serving host leaves no name
// of its session and loses no log line; a provide run leaves no half-written output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "companion/companion.h"
#include "fixtures/client_folder.h"
#include "host/blob_table.h"
#include "support/poll.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n\n";
constexpr const char* kKeptOpen = "Data\\Demo\\Open.bin";
constexpr const char* kClosed = "Data\\Demo\\Closed.bin";

std::vector<std::string> LogOf(const test::TempDir& dir) {
  return test::LogMessages(test::ReadFileText(dir.Sub("client/Data/QuorvantisHost.log")));
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(EndSignals, AServingHostEndsItsSessionAndDiesOfTheSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    test::TempDir dir;
    fixtures::ClientFolder client(dir.Sub("client"));
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", kKeptOpen, std::string(kInlineLimit + 1, 'o')));
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", kClosed, std::string(kInlineLimit + 7, 'c')));
    test::ClientStandIn standIn;
    test::RunOptions run;
    run.args = {"--data", dir.Sub("client/Data"), "--console", "--client-pid", std::to_string(standIn.pid())};
    run.workDir = dir.path();
    run.env["QVT_HOST_WORKERS"] = "2";  // and no QVT_LOG_FLUSH: the log is written in batches
    test::Background host(run);
    ASSERT_TRUE(host.WaitForOutput(kReadyLine, 20s));

    // A live section and a closed one (parked while the cache keeps its bytes).
    companion::Companion link;
    ASSERT_TRUE(link.Connect(standIn.pid()));
    const companion::Reply open = link.Open(0, kKeptOpen);
    ASSERT_TRUE(open.ok && open.numbers.size() == 3 && open.numbers[1] != 0) << open.error;
    ASSERT_TRUE(link.Fetch(0, kClosed, companion::FetchVia::Map).found);
    link.Disconnect();
    ASSERT_FALSE(test::SessionNames(standIn.pid()).empty());

    ASSERT_EQ(kill(host.pid(), signal), 0);
    const test::RunResult result = host.Wait(20s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 128 + signal);
    // Every name, the guard's included, although the client lives on.
    EXPECT_EQ(test::SessionNames(standIn.pid()), std::vector<std::string>{});
    const auto log = LogOf(dir);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind("QuorvantisHost starting (build ", 0), 0u);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("host: serving ("); }));
    EXPECT_TRUE(Has(log, "host: signal " + std::to_string(signal) + ", ending"));
  }
}

// A host started with hang-ups ignored (as under nohup) leaves them ignored: a hang-up and
// then a terminate end it by the terminate.
TEST(EndSignals, AHangUpIgnoredFromTheStartStaysIgnored) {
  test::TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  test::ClientStandIn standIn;
  test::RunOptions run;
  run.program = "/bin/sh";
  run.args = {"-c", "trap '' HUP; exec \"$0\" \"$@\"", QVT_HOST_EXE, "--data", dir.Sub("client/Data"),
              "--console", "--client-pid", std::to_string(standIn.pid())};
  run.workDir = dir.path();
  test::Background host(run);
  ASSERT_TRUE(host.WaitForOutput(kReadyLine, 20s));
  ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  const test::RunResult result = host.Wait(20s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  const auto log = LogOf(dir);
  EXPECT_TRUE(Has(log, "host: signal " + std::to_string(SIGTERM) + ", ending"));
  EXPECT_FALSE(Has(log, "host: signal " + std::to_string(SIGHUP) + ", ending"));
  EXPECT_EQ(test::SessionNames(standIn.pid()), std::vector<std::string>{});
}

// A provide run stopped while it writes: the output being written keeps its old bytes and no
// temporary file stays beside it. Eight large outputs in a row: the run is still writing one
// when the signal arrives, whichever it is by then.
TEST(EndSignals, AProvideRunStoppedWhileWritingKeepsTheOldOutput) {
  constexpr int kOutputs = 8;
  constexpr size_t kSize = 48u << 20;
  test::TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Data\\Demo\\Large.bin", std::string(kSize, 'n')));
  ASSERT_TRUE(fixtures::MakeFolders(dir.Sub("out")));
  test::RunOptions run;
  run.args = {"--data", dir.Sub("client/Data")};
  std::vector<std::string> targets;
  for (int i = 0; i < kOutputs; ++i) {
    targets.push_back("t" + std::to_string(i) + ".bin");
    test::WriteFileText(dir.Sub("out/" + targets.back()), "old " + std::to_string(i));
    run.args.insert(run.args.end(), {"--provide", "Data\\Demo\\Large.bin", "--out", targets.back()});
  }
  run.workDir = dir.Sub("out");
  const auto others = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Sub("out"))) {
      const std::string name = entry.path().filename().string();
      if (std::find(targets.begin(), targets.end(), name) == targets.end()) names.push_back(name);
    }
    return names;
  };

  test::Background provide(run);
  ASSERT_TRUE(test::WaitFor([&] { return !others().empty(); }));  // a temporary file is being written
  ASSERT_EQ(kill(provide.pid(), SIGTERM), 0);
  const test::RunResult result = provide.Wait(60s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(others(), std::vector<std::string>{});

  // The outputs written before the signal are whole and logged; every later one is as it was.
  const auto log = test::LogMessages(test::ReadFileText(dir.Sub("client/Data/QuorvantisHost.log")));
  int written = 0;
  while (written < kOutputs &&
         Has(log, "provide: Data\\Demo\\Large.bin -> " + std::to_string(kSize) + " bytes -> " + targets[written])) {
    ++written;
  }
  EXPECT_LT(written, kOutputs);
  for (int i = 0; i < kOutputs; ++i) {
    const std::string bytes = test::ReadFileText(dir.Sub("out/" + targets[i]));
    if (i < written) {
      EXPECT_TRUE(bytes.size() == kSize && bytes.find_first_not_of('n') == std::string::npos) << i;
    } else {
      EXPECT_EQ(bytes, "old " + std::to_string(i));
    }
  }
  EXPECT_TRUE(Has(log, "host: signal " + std::to_string(SIGTERM) + ", ending"));
}

// Reads the pipe until `text` has come through it (true) or the time-out passes.
bool ReadUntil(int fd, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string seen;
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// SIGTERM at spread moments of the start-up of hosts without a client (each its own
// session), eight at a time: a third of them timed from the start of the process over its
// whole start-up, the others from its start line, shortly before the session claims its
// guard. Every host dies of the signal and leaves no name, whenever the signal came. The
// trials stop early when they take longer than kBudget (a slow build on a loaded machine);
// their order spreads the moments of any first part of them over the whole range.
TEST(EndSignals, ASignalAtAnyMomentOfStartUpLeavesNoName) {
  constexpr int kTrials = 240;
  constexpr int kSpread = 97;  // coprime with kTrials
  constexpr int kAtOnce = 8;
  constexpr auto kAroundTheClaim = std::chrono::microseconds(400);
  constexpr auto kBudget = 8s;
  test::TempDir dir;
  test::RunOptions run;
  run.args = {"--data", dir.Sub("Data"), "--console"};
  run.env["QVT_LOG_DEBUGSTRING"] = "1";  // the start line on standard error marks the moment

  const auto started = std::chrono::steady_clock::now();
  {
    test::Background host(run);
    ASSERT_TRUE(host.WaitForOutput(kReadyLine, 20s));
    kill(host.pid(), SIGTERM);  // a clean end: the names of its session go with it
    ASSERT_EQ(host.Wait(20s).status, 128 + SIGTERM);
  }
  const auto startUp = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  const auto deadline = std::chrono::steady_clock::now() + kBudget;

  std::mutex mutex;
  std::vector<std::string> faults;
  const auto trial = [&](int k) {
    const bool fromStartLine = k % 3 != 0;
    const std::chrono::nanoseconds span = fromStartLine ? kAroundTheClaim : startUp * 5 / 4;
    const auto delay = span * (k * kSpread % kTrials) / kTrials;
    int errors[2];
    bool timed = pipe2(errors, O_CLOEXEC) == 0;
    if (!timed) errors[0] = errors[1] = -1;
    test::RunOptions options = run;
    options.stderrFd = errors[1];
    const auto spawned = std::filesystem::file_time_type::clock::now();
    test::Background host(options);
    if (errors[1] >= 0) close(errors[1]);
    const auto from = std::chrono::steady_clock::now();
    if (fromStartLine && timed) timed = ReadUntil(errors[0], "QuorvantisHost starting", 20s);
    std::this_thread::sleep_until((fromStartLine ? std::chrono::steady_clock::now() : from) + delay);
    kill(host.pid(), SIGTERM);
    const test::RunResult result = host.Wait(20s);
    if (errors[0] >= 0) close(errors[0]);
    const std::vector<std::string> left = test::SessionNamesSince(static_cast<uint32_t>(host.pid()), spawned);
    if (!timed || result.status != 128 + SIGTERM || !left.empty()) {
      std::lock_guard lock(mutex);
      faults.push_back("trial " + std::to_string(k) + ": status " + std::to_string(result.status) +
                       (left.empty() ? "" : ", left " + left.front()));
    }
  };
  std::atomic<int> next{0};
  std::vector<std::thread> slots;
  for (int slot = 0; slot < kAtOnce; ++slot) {
    slots.emplace_back([&] {
      for (int k = next++; k < kTrials && std::chrono::steady_clock::now() < deadline; k = next++) trial(k);
    });
  }
  for (auto& slot : slots) slot.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace qvt::host
