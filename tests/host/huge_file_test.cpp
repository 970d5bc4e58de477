// Loose files of 4 GiB and more (sparse, so they cost no disk): serve mode refuses them
// before reading a byte, provide mode writes them whole and reports their full size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "companion/companion.h"
#include "fixtures/client_folder.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kHugeSize = (4ull << 30) + 4096;  // past what a 32-bit size can say
constexpr const char* kHugeName = "World\\Huge.bin";

class HugeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::ClientFolder client(dir_.Sub("client"));
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "World\\Small.bin", "small"));
    // The file itself lies in memory-backed /dev/shm, where reading its holes allocates
    // nothing; the loose folder links to it.
    huge_ = "/dev/shm/qvt-huge-test-" + std::to_string(getpid());
    const int fd = open(huge_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kHugeSize)), 0);
    close(fd);
    ASSERT_EQ(symlink(huge_.c_str(), client.DataPath("patch-5.mpq/World/Huge.bin").c_str()), 0);
  }
  void TearDown() override { unlink(huge_.c_str()); }

  std::string DataDir() const { return dir_.Sub("client/Data"); }
  std::vector<std::string> Log() const {
    return test::LogMessages(test::ReadFileText(dir_.Sub("client/Data/QuorvantisHost.log")));
  }

  test::TempDir dir_;
  std::string huge_;
};

// The host's peak resident memory in KiB, from /proc.
uint64_t PeakResidentKiB(int pid) {
  const std::string status = test::ReadFileText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

TEST_F(HugeFile, ServeModeAnswersAMissWithoutReadingIt) {
  test::ClientStandIn client;
  test::RunOptions run;
  run.args = {"--data", DataDir(), "--console", "--client-pid", std::to_string(client.pid())};
  run.workDir = dir_.path();
  run.env["QVT_LOG_FLUSH"] = "1";
  test::Background host(run);
  ASSERT_TRUE(host.WaitForOutput("Waiting for requests...", 20s));
  companion::Companion link;
  ASSERT_TRUE(link.Connect(client.pid()));
  const companion::Reply huge = link.Open(0, kHugeName);
  ASSERT_TRUE(huge.ok) << huge.error;
  EXPECT_EQ(huge.numbers, (std::vector<uint64_t>{1, 0, 0}));
  const companion::Reply small = link.Open(0, "World\\Small.bin");
  EXPECT_EQ(small.numbers, (std::vector<uint64_t>{0, 0, 5}));
  const uint64_t peak = PeakResidentKiB(host.pid());
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 512u * 1024) << "KiB";
  link.Disconnect();
  client.Stop();
  EXPECT_EQ(host.Wait(20s).status, 0);
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "WARN: host: 'World\\Huge.bin' is 4294971392 bytes, too large to serve"),
            log.end());
}

TEST_F(HugeFile, ProvideModeWritesItAndPrintsTheFullSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "4 GiB through the sanitizers' allocator takes minutes; the release run covers it";
#endif
  test::RunOptions run;
  run.args = {"--data", DataDir(), "--provide", kHugeName, "--out", "/dev/null"};
  run.workDir = dir_.path();
  run.timeout = 300s;
  const test::RunResult r = test::Run(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK 4294971392 bytes -> /dev/null\n");
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "provide: World\\Huge.bin -> 4294971392 bytes -> /dev/null"),
            log.end());
}

}  // namespace
}  // namespace qvt::host
