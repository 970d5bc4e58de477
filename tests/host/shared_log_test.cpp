// One data folder, several hosts at once, one log: no process empties the log of another
// that is running, and every process's lines stay in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n\n";
constexpr const char* kStartLine = "QuorvantisHost starting (build ";

size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

// A data folder with one loose file, and the runs that share its log.
class SharedLog : public ::testing::Test {
 protected:
  SharedLog() : client_(dir_.Sub("client")) {
    EXPECT_TRUE(client_.AddLooseFile("patch-5.mpq", "Data\\Demo\\Notes.txt", "notes"));
  }

  RunOptions Serve(const ClientStandIn& standIn) const {
    RunOptions run;
    run.args = {"--data", data_, "--console", "--client-pid", std::to_string(standIn.pid())};
    run.workDir = dir_.path();
    run.env["QVT_HOST_WORKERS"] = "1";
    run.env["QVT_LOG_FLUSH"] = "1";  // the lines of a running host are read here
    return run;
  }
  RunOptions Provide(const std::string& out) const {
    RunOptions run;
    run.args = {"--data", data_, "--provide", "Data\\Demo\\Notes.txt", "--out", dir_.Sub(out)};
    return run;
  }
  std::string ProvideLine(const std::string& out) const {
    return "provide: Data\\Demo\\Notes.txt -> 5 bytes -> " + dir_.Sub(out);
  }
  std::string Log() const { return ReadFileText(logPath_); }

  TempDir dir_;
  fixtures::ClientFolder client_;
  const std::string data_ = dir_.Sub("client/Data");
  const std::string logPath_ = data_ + "/QuorvantisHost.log";
};

// Every line whole: a stamp, then a message that holds no other line's stamp.
void ExpectWholeLines(const std::string& text) {
  for (const std::string& line : Lines(text)) {
    ASSERT_TRUE(line.size() > 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') << "torn: " << line;
    EXPECT_EQ(line.find('[', 1), std::string::npos) << "two lines in one: " << line;
  }
}

TEST_F(SharedLog, HostsAndProvideRunsOnOneDataFolderKeepEachOthersLines) {
  WriteFileText(logPath_, "[00:00:00] left by an earlier run\n");
  ClientStandIn clientA;
  Background hostA(Serve(clientA));
  ASSERT_TRUE(hostA.WaitForOutput(kReadyLine, 20s));
  ClientStandIn clientB;  // another session on the same folder
  Background hostB(Serve(clientB));
  ASSERT_TRUE(hostB.WaitForOutput(kReadyLine, 20s));

  const RunResult provided = test::Run(Provide("notes.txt"));
  ASSERT_EQ(provided.status, 0) << provided.err;

  auto log = LogMessages(Log());
  // The first host found the log unheld and emptied it; nobody emptied it after that.
  EXPECT_EQ(log.front().rfind(kStartLine, 0), 0u);
  EXPECT_EQ(CountStartingWith(log, kStartLine), 3u);
  EXPECT_EQ(CountStartingWith(log, "host: serving ("), 2u);
  EXPECT_EQ(CountStartingWith(log, ProvideLine("notes.txt")), 1u);
  EXPECT_EQ(CountStartingWith(log, "left by an earlier run"), 0u);
  ExpectWholeLines(Log());

  // The first host goes; the one that joined it still holds the log, so a run now appends.
  const std::string before = Log();
  clientA.Stop();
  EXPECT_EQ(hostA.Wait(20s).status, 0);
  ASSERT_EQ(test::Run(Provide("again.txt")).status, 0);
  const std::string after = Log();
  ASSERT_TRUE(after.starts_with(before)) << "lines of running hosts erased:\n" << after;
  log = LogMessages(after.substr(before.size()));
  EXPECT_EQ(CountStartingWith(log, kStartLine), 1u);
  EXPECT_EQ(CountStartingWith(log, ProvideLine("again.txt")), 1u);

  // Both sessions over: a run after them finds the log unheld and empties it.
  clientB.Stop();
  EXPECT_EQ(hostB.Wait(20s).status, 0);
  ASSERT_EQ(test::Run(Provide("notes.txt")).status, 0);
  log = LogMessages(Log());
  EXPECT_EQ(CountStartingWith(log, kStartLine), 1u);
  EXPECT_EQ(log.back(), ProvideLine("notes.txt"));
}

// Runs started at once while a host serves: each run's first and last line stay, and so does
// every line of the host, which joined the log while another host held it.
TEST_F(SharedLog, ManyRunsAtOnceBesideAServingHostKeepEveryLine) {
  constexpr int kRuns = 16;
  ClientStandIn clientA;
  Background hostA(Serve(clientA));
  ASSERT_TRUE(hostA.WaitForOutput(kReadyLine, 20s));
  ClientStandIn clientB;
  Background hostB(Serve(clientB));
  ASSERT_TRUE(hostB.WaitForOutput(kReadyLine, 20s));
  clientA.Stop();
  ASSERT_EQ(hostA.Wait(20s).status, 0);

  const std::string before = Log();
  ASSERT_EQ(CountStartingWith(LogMessages(before), "host: serving ("), 2u);
  std::vector<std::unique_ptr<Background>> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(std::make_unique<Background>(Provide("o" + std::to_string(i))));
  for (auto& run : runs) {
    const RunResult result = run->Wait(60s);
    ASSERT_EQ(result.status, 0) << result.err;
  }

  const std::string after = Log();
  ASSERT_TRUE(after.starts_with(before)) << "lines of the running host erased:\n" << after;
  ExpectWholeLines(after);
  const auto added = LogMessages(after.substr(before.size()));
  EXPECT_EQ(CountStartingWith(added, kStartLine), static_cast<size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(std::count(added.begin(), added.end(), ProvideLine("o" + std::to_string(i))), 1) << i;
  }
  clientB.Stop();  // ends B as its client would, so that it leaves no name behind
  EXPECT_EQ(hostB.Wait(20s).status, 0);
}

// No lock can be held on a log the user may write but not read: it is appended to, never
// emptied, since whoever wrote what it holds may still be running.
TEST_F(SharedLog, ALogTheUserMayWriteButNotReadIsAppendedTo) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "needs root and setpriv to run as nobody";
  WriteFileText(logPath_, "[00:00:00] written by another user's host\n");
  ASSERT_EQ(chmod(logPath_.c_str(), 0222), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the data folder within reach of nobody

  RunOptions run = Provide("unused");
  run.args.back() = "/dev/null";
  run.args.insert(run.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", run.program});
  run.program = kSetpriv;
  const RunResult result = test::Run(run);
  ASSERT_EQ(result.status, 0) << result.err;

  const auto log = LogMessages(Log());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "written by another user's host");
  EXPECT_EQ(log[1].rfind(kStartLine, 0), 0u);
  EXPECT_EQ(log.back(), "provide: Data\\Demo\\Notes.txt -> 5 bytes -> /dev/null");
}

}  // namespace
}  // namespace qvt::test
