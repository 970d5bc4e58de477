// A console that nobody reads, through the real executable: a host blocked writing to it
// still ends with its client or an ending signal, at once, and leaves no name of its session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/poll.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n\n";
constexpr auto kGone = 2s;  // the longest an ending may take, whatever the console does

// A pipe whose reading end is held here and never read.
class UnreadPipe {
 public:
  UnreadPipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  ~UnreadPipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int writeEnd() const { return fds_[1]; }
  // Fills the pipe but for `room` bytes at the end of its last page (less than a page), so
  // that writes of `room` bytes in all go through and the next one blocks.
  void FillLeaving(size_t room) const {
    const long capacity = fcntl(fds_[1], F_GETPIPE_SZ);
    ASSERT_TRUE(capacity > 0 && room < 4096);
    std::string bytes(static_cast<size_t>(capacity) - room, 'x');
    for (size_t at = 0; at < bytes.size(); at += 4096) {  // a page each, the last one short
      const size_t n = std::min<size_t>(4096, bytes.size() - at);
      ASSERT_EQ(write(fds_[1], bytes.data() + at, n), static_cast<ssize_t>(n));
    }
  }
  // Writes until the pipe takes nothing more. Its description, which the host shares, is
  // blocking again afterwards, so the host's next write blocks.
  void Fill() const {
    const int flags = fcntl(fds_[1], F_GETFL);
    ASSERT_EQ(fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string page(4096, 'x');
    while (write(fds_[1], page.data(), page.size()) > 0) {
    }
    while (write(fds_[1], "x", 1) > 0) {
    }
    ASSERT_EQ(fcntl(fds_[1], F_SETFL, flags), 0);
  }

 private:
  int fds_[2] = {-1, -1};
};

// Whether the process's main thread waits in a write to descriptor `fd`.
bool MainThreadWritingTo(int pid, int fd) {
  const std::string call = test::ReadFileText("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with(std::to_string(SYS_write) + " 0x" + std::to_string(fd) + " ");
}

struct Ending {
  const char* what;
  bool signalAfter;  // SIGTERM once the client's end has removed the session's names
};

TEST(BlockedConsole, AFullStandardOutputHoldsNoEndingBack) {
  const Ending endings[] = {{"the client's end", false}, {"the client's end, then SIGTERM", true}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    test::TempDir dir;
    test::ClientStandIn client;
    UnreadPipe console;
    console.Fill();
    test::RunOptions run;
    run.args = {"--data", dir.Sub("Data"), "--console", "--client-pid", std::to_string(client.pid())};
    run.stdoutFd = console.writeEnd();
    const auto since = std::filesystem::file_time_type::clock::now();
    test::Background host(run);
    // The session is made, and the ready line waits for a reader that never comes.
    ASSERT_TRUE(test::WaitFor([&] { return MainThreadWritingTo(host.pid(), 1); }));
    ASSERT_FALSE(test::SessionNamesSince(client.pid(), since).empty());

    client.Stop();
    if (ending.signalAfter) {
      ASSERT_TRUE(test::WaitFor([&] { return test::SessionNamesSince(client.pid(), since).empty(); }));
      ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    }
    const test::RunResult result = host.Wait(kGone);
    ASSERT_FALSE(result.timedOut);
    EXPECT_TRUE(result.status == 0 || (ending.signalAfter && result.status == 128 + SIGTERM)) << result.status;
    EXPECT_EQ(test::SessionNamesSince(client.pid(), since), std::vector<std::string>{});
  }
}

// The lines a host copies to standard error before its start line: those of its static
// initialisation, written before its ending signals are watched.
size_t BytesBeforeStartLine(const test::RunOptions& host) {
  test::RunOptions run = host;
  run.stderrFd = -1;
  run.args = {"--data", run.args[1], "--provide", "Data\\None.bin", "--out", "/dev/null"};
  const std::string err = test::Run(run).err;
  const size_t line = err.find("] QuorvantisHost starting");
  return line == std::string::npos ? 0 : line - std::string("[hh:mm:ss").size();
}

// The log's copy to standard error: a host blocked writing it, during its start-up (the main
// thread, in the middle of logging a line) or while serving, ends on SIGTERM all the same,
// leaves no name, and its ending line reaches the log file.
TEST(BlockedConsole, AFullStandardErrorHoldsNoSignalBack) {
  for (const bool serving : {false, true}) {
    SCOPED_TRACE(serving ? "while serving" : "during the start-up");
    test::TempDir dir;
    test::ClientStandIn client;
    UnreadPipe errors;
    test::RunOptions run;
    run.args = {"--data", dir.Sub("Data"), "--console", "--client-pid", std::to_string(client.pid())};
    run.env["QVT_LOG_DEBUGSTRING"] = "1";
    run.stderrFd = errors.writeEnd();
    if (!serving) {
      const size_t before = BytesBeforeStartLine(run);
      ASSERT_GT(before, 0u);
      errors.FillLeaving(before);
    }
    const auto since = std::filesystem::file_time_type::clock::now();
    test::Background host(run);
    if (serving) {
      ASSERT_TRUE(host.WaitForOutput(kReadyLine, 20s));
      errors.Fill();
    } else {
      ASSERT_TRUE(test::WaitFor([&] { return MainThreadWritingTo(host.pid(), 2); }));
    }

    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    const test::RunResult result = host.Wait(kGone);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(test::SessionNamesSince(client.pid(), since), std::vector<std::string>{});
    const auto log = test::LogMessages(test::ReadFileText(dir.Sub("Data/QuorvantisHost.log")));
    EXPECT_NE(std::find(log.begin(), log.end(), "host: signal 15, ending"), log.end());
    // Held in the copy of its first line: the file has that line and the ending's.
    if (!serving) {
      EXPECT_EQ(log.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace qvt::host
