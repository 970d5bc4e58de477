// One data folder, several hosts at once, one log: no process empties the log of another
// that is running, and every process's lines stay in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

TEST(SharedLog, HostsAndProvideRunsOnOneDataFolderKeepEachOthersLines) {
  TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Data\\Demo\\Notes.txt", "notes"));
  const std::string data = dir.Sub("client/Data");
  const std::string logPath = data + "/QuorvantisHost.log";
  WriteFileText(logPath, "[00:00:00] left by an earlier run\n");

  const auto serve = [&](const ClientStandIn& standIn) {
    RunOptions run;
    run.args = {"--data", data, "--console", "--client-pid", std::to_string(standIn.pid())};
    run.workDir = dir.path();
    run.env["QVT_HOST_WORKERS"] = "1";
    run.env["QVT_LOG_FLUSH"] = "1";  // the lines of a running host are read here
    return run;
  };
  ClientStandIn clientA;
  Background hostA(serve(clientA));
  ASSERT_TRUE(hostA.WaitForOutput(kReadyLine, 20s));
  ClientStandIn clientB;  // another session on the same folder
  Background hostB(serve(clientB));
  ASSERT_TRUE(hostB.WaitForOutput(kReadyLine, 20s));

  RunOptions provide;
  provide.args = {"--data", data, "--provide", "Data\\Demo\\Notes.txt", "--out", dir.Sub("notes.txt")};
  const RunResult provided = test::Run(provide);
  ASSERT_EQ(provided.status, 0) << provided.err;

  const auto log = LogMessages(ReadFileText(logPath));
  // The first host found the log unheld and emptied it; nobody emptied it after that.
  EXPECT_EQ(log.front().rfind("QuorvantisHost starting (build ", 0), 0u);
  EXPECT_EQ(CountStartingWith(log, "QuorvantisHost starting (build "), 3u);
  EXPECT_EQ(CountStartingWith(log, "host: serving ("), 2u);
  EXPECT_EQ(CountStartingWith(log, "provide: Data\\Demo\\Notes.txt -> 5 bytes -> "), 1u);
  EXPECT_EQ(CountStartingWith(log, "left by an earlier run"), 0u);
  for (const std::string& line : log) EXPECT_EQ(line.find('['), std::string::npos) << "two lines in one: " << line;

  // Both sessions end with their clients; a run after them finds the log unheld and empties it.
  clientA.Stop();
  clientB.Stop();
  EXPECT_EQ(hostA.Wait(20s).status, 0);
  EXPECT_EQ(hostB.Wait(20s).status, 0);
  ASSERT_EQ(test::Run(provide).status, 0);
  EXPECT_EQ(CountStartingWith(LogMessages(ReadFileText(logPath)), "QuorvantisHost starting (build "), 1u);
}

}  // namespace
}  // namespace qvt::test
