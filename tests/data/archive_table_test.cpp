#include "data/archive_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/client_folder.h"
#include "support/temp_dir.h"

namespace qvt::host::mpq {
namespace {

using fixtures::ClientFolder;

// Stores mounting at once open their archives side by side: each archive file is opened
// once and shared by every caller, different files are different archives, and a file the
// checks refuse is refused to every caller with the same reason.
TEST(ArchiveTable, ArchivesAskedForAtOnceFromManyThreadsAreOpenedOnceEach) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  std::vector<std::string> paths;
  for (int a = 0; a < 4; ++a) {
    const std::string name = "patch-" + std::to_string(a) + ".MPQ";
    ASSERT_TRUE(client.AddArchive(name, {{"x" + std::to_string(a), "bytes"}}, {}));
    paths.push_back(client.DataPath(name));
  }
  ASSERT_TRUE(client.AddFile("Data/garbage.MPQ", std::string(2048, 'g')));
  paths.push_back(client.DataPath("garbage.MPQ"));

  constexpr int kThreads = 20;
  struct Result {
    std::shared_ptr<SharedArchive> archive;
    uint32_t error = 0;
    std::string why;
  };
  std::vector<Result> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      Result& result = results[t];
      result.archive = OpenSharedArchive(paths[t % paths.size()], result.error, result.why);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    const Result& result = results[t];
    const Result& first = results[t % paths.size()];
    if (t % paths.size() == 4) {
      EXPECT_EQ(result.archive, nullptr) << t;
      EXPECT_EQ(result.why, "no archive header") << t;
      continue;
    }
    ASSERT_NE(result.archive, nullptr) << t;
    EXPECT_TRUE(result.why.empty()) << t;
    EXPECT_EQ(result.archive, first.archive) << t;
    for (size_t other = 0; other < 4; ++other) {
      if (other != t % paths.size()) {
        EXPECT_NE(result.archive, results[other].archive) << t;
      }
    }
  }
}

// The archive library closes descriptor 0 when it cannot open a file itself: with the checks
// off (so that nothing else opens the file first), a file gone before its open must not cost
// the process what it holds at descriptor 0.
TEST(ArchiveTable, AnArchiveThatCannotBeOpenedLeavesDescriptorZeroAlone) {
  test::TempDir dir;
  const int saved = dup(0);
  const int held = open(dir.Write("held.txt", "held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(dup2(held, 0), 0);
  close(held);
  struct stat before {};
  ASSERT_EQ(fstat(0, &before), 0);

  SetArchiveChecksEnabled(false);
  uint32_t error = 0;
  std::string why;
  EXPECT_EQ(OpenSharedArchive(dir.Sub("missing.MPQ"), error, why), nullptr);
  SetArchiveChecksEnabled(true);
  EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));

  struct stat after {};
  EXPECT_EQ(fstat(0, &after), 0) << "descriptor 0 was closed";
  EXPECT_EQ(after.st_ino, before.st_ino);
  dup2(saved, 0);
  close(saved);
}

}  // namespace
}  // namespace qvt::host::mpq
