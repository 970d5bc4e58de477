// Serve mode through the real executable, with a `sleep` process standing in for the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures/client_folder.h"
#include "host/ipc.h"
#include "platform/shared_memory.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;

using test::SessionNames;

test::RunOptions HostOptions(const test::TempDir& dir, uint32_t clientPid) {
  test::RunOptions options;
  options.args = {"--data", dir.Sub("Data"), "--console"};
  if (clientPid != 0) {
    options.args.push_back("--client-pid");
    options.args.push_back(std::to_string(clientPid));
  }
  options.workDir = dir.path();
  options.env["QVT_HOST_WORKERS"] = "2";
  options.env["QVT_LOG_FLUSH"] = "1";  // the tests read the log of a running host
  return options;
}

constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n\n";

TEST(ServeMode, OneHostPerSessionAndItEndsWithItsClient) {
  test::TempDir dir;
  test::ClientStandIn client;
  const uint32_t session = client.pid();
  test::Background host(HostOptions(dir, client.pid()));
  ASSERT_TRUE(host.WaitForOutput(kReadyLine, 10s));

  // A second host of the same session leaves at once, and leaves the first one's log alone.
  const auto second = test::Run(HostOptions(dir, client.pid()));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "host: another instance is running for session " + std::to_string(client.pid()) + ", exiting\n");
  const std::string log = test::ReadFileText(dir.Sub("Data/QuorvantisHost.log"));
  EXPECT_NE(log.find("host: another instance is running for session " + std::to_string(client.pid()) +
                     ", exiting"),
            std::string::npos);
  EXPECT_NE(log.find("host: serving ("), std::string::npos) << log;
  EXPECT_NE(log.find(", 2 worker thread(s))"), std::string::npos) << log;
  EXPECT_FALSE(SessionNames(client.pid()).empty());

  client.Stop();
  const auto result = host.Wait(5s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, test::ServingLines(session, dir.Sub("Data"), 0, 0));
  EXPECT_EQ(result.err, "no game data under " + dir.path() +
                            ": 0 archives, 0 loose roots; --data names the client's Data folder\n");
  EXPECT_TRUE(SessionNames(session).empty());
}

// The data folder is named as an absolute path, with what was found under the client root.
TEST(ServeMode, TheLineAfterTheReadyLineNamesTheSession) {
  test::TempDir dir;
  fixtures::ClientFolder folder(dir.Sub("client"));
  ASSERT_TRUE(folder.AddArchive("common.MPQ", {{"World\\Native.dat", "native"}}));
  ASSERT_TRUE(folder.AddLooseFile("patch-5.mpq", "World\\Loose.txt", "loose"));
  test::ClientStandIn client;
  test::RunOptions options = HostOptions(dir, client.pid());
  options.args[1] = "client/./Data";
  const std::string expected = test::ServingLines(client.pid(), dir.Sub("client/Data"), 1, 1);
  test::Background host(options);
  EXPECT_TRUE(host.WaitForOutput(expected, 10s));
  client.Stop();
  const auto result = host.Wait(5s);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");  // no terminal: nothing on standard error
}

// One worker a channel but one by default (the main thread serves too); QVT_HOST_WORKERS
// asks for a count, at most one a channel.
TEST(ServeMode, WorkerThreadsFollowTheChannels) {
  struct Case {
    const char* workers;  // null: not set
    uint32_t (*expected)(uint32_t channels);
  };
  const Case cases[] = {
      {nullptr, [](uint32_t channels) { return channels - 1; }},
      {"1", [](uint32_t) { return 1u; }},
      {"99", [](uint32_t channels) { return std::min(channels, 16u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers != nullptr ? c.workers : "not set");
    test::TempDir dir;
    test::ClientStandIn client;
    test::RunOptions options = HostOptions(dir, client.pid());
    options.env.erase("QVT_HOST_WORKERS");
    if (c.workers != nullptr) options.env["QVT_HOST_WORKERS"] = c.workers;
    test::Background host(options);
    ASSERT_TRUE(host.WaitForOutput(kReadyLine, 10s));
    // The serving line follows the ready line into the log.
    std::string log;
    size_t at = std::string::npos;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         at == std::string::npos && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = test::ReadFileText(dir.Sub("Data/QuorvantisHost.log"));
      at = log.find("host: serving (");
    }
    unsigned channels = 0;
    unsigned workers = 0;
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "host: serving (%u channels, %u worker thread(s))", &channels,
                          &workers),
              2);
    EXPECT_GE(channels, 2u);
    EXPECT_EQ(workers, c.expected(channels));
    client.Stop();
    EXPECT_EQ(host.Wait(5s).status, 0);
  }
}

TEST(ServeMode, NoReadyLineWhenTheChannelsCannotBeMade) {
  test::TempDir dir;
  test::ClientStandIn client;
  // A folder where the window should be makes creating the window fail.
  const std::string blocker = "/dev/shm/QuorvantisShm_" + std::to_string(client.pid());
  ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
  const auto result = test::Run(HostOptions(dir, client.pid()));
  rmdir(blocker.c_str());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const std::string log = test::ReadFileText(dir.Sub("Data/QuorvantisHost.log"));
  EXPECT_NE(log.find("host: ShmServer.Create failed (err "), std::string::npos) << log;
  EXPECT_EQ(log.find("host: serving ("), std::string::npos);
  // Only the guard's name is left while the client lives.
  EXPECT_EQ(SessionNames(client.pid()),
            std::vector<std::string>{"QuorvantisHostSingleton_" + std::to_string(client.pid())});
  std::filesystem::remove("/dev/shm/QuorvantisHostSingleton_" + std::to_string(client.pid()));
}

TEST(ServeMode, HostsWithoutAClientUseTheirOwnSessions) {
  test::TempDir dirA;
  test::TempDir dirB;
  test::Background a(HostOptions(dirA, 0));
  test::Background b(HostOptions(dirB, 0));
  EXPECT_TRUE(a.WaitForOutput(kReadyLine, 10s));
  EXPECT_TRUE(b.WaitForOutput(kReadyLine, 10s));
  a.Kill();
  b.Kill();
  // Killed hosts cannot tidy up; remove what they left.
  for (const int pid : {a.pid(), b.pid()}) {
    for (const auto& name : SessionNames(static_cast<uint32_t>(pid))) {
      std::filesystem::remove("/dev/shm/" + name);
    }
  }
}

// A client that died while its host was starting: the host leaves at once, as the watcher
// would have made it, instead of serving a session that is over.
TEST(ServeMode, AClientThatHasAlreadyEndedEndsTheHost) {
  test::TempDir dir;
  uint32_t ended = 0;
  {
    test::ClientStandIn client;
    ended = client.pid();
  }  // killed and reaped: no process has that id now
  // Left-overs of an earlier host of that session go too.
  platform::SharedMemory stale;
  ASSERT_TRUE(platform::CreateSharedMemoryExclusive(ipc::names::Blob(ended, 9), 4096, stale));
  platform::CloseSharedMemory(stale);
  const auto result = test::Run(HostOptions(dir, ended));
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "host: client process " + std::to_string(ended) + " has already ended, exiting\n");
  const auto log = test::LogMessages(test::ReadFileText(dir.Sub("Data/QuorvantisHost.log")));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "host: client process " + std::to_string(ended) + " has already ended, exiting"),
            log.end());
  EXPECT_TRUE(SessionNames(ended).empty());
}

}  // namespace
}  // namespace qvt::host
