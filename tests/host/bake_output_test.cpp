// Bake mode's output through the real executable: written whole or not at all, whether it
// is an archive or a folder, and the exit statuses of the ways a bake can end.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "support/poll.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that do not compress: the archive grows as the file does.
std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

class BakeOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixtures::MakeFolders(dir_.Sub("work"))); }

  fixtures::ClientFolder Client() const { return fixtures::ClientFolder(dir_.Sub("client")); }

  RunOptions Host(const std::vector<std::string>& args) const {
    RunOptions options;
    options.workDir = dir_.Sub("work");
    options.args = {"--data", dir_.Sub("client/Data")};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.timeout = 60s;
    return options;
  }
  RunOptions Bake(const std::string& out, const std::vector<std::string>& more = {}) const {
    RunOptions options = Host({"--bake", out});
    options.args.insert(options.args.end(), more.begin(), more.end());
    return options;
  }

  std::vector<std::string> WorkFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Sub("work"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// What each kind of output looks like before a bake that must leave it alone.
struct Target {
  const char* out;
  bool folder;
};
constexpr Target kTargets[] = {{"old.mpq", false}, {"tree", true}};

void MakeOldOutput(const TempDir& dir, const Target& target) {
  if (target.folder) {
    fixtures::MakeFolders(dir.Sub(std::string("work/") + target.out));
  } else {
    WriteFileText(dir.Sub(std::string("work/") + target.out), "old archive");
  }
}

void ExpectOldOutput(const TempDir& dir, const Target& target) {
  const std::string path = dir.Sub(std::string("work/") + target.out);
  if (target.folder) {
    EXPECT_TRUE(fs::is_directory(path) && fs::is_empty(path)) << target.out;
  } else {
    EXPECT_EQ(ReadFileText(path), "old archive");
  }
}

// A write that fails part-way (here at the file-size limit) leaves the old output as it was
// and nothing beside it.
TEST_F(BakeOutput, AFailedWriteLeavesTheOutputAsItWas) {
  ASSERT_TRUE(Client().AddLooseFile("patch-5.mpq", "World\\Big\\Noise.bin", Noise(400000, 1)));
  for (const Target& target : kTargets) {
    MakeOldOutput(dir_, target);
    RunOptions options = Bake(target.out);
    options.fileSizeLimit = 200000;
    const RunResult r = test::Run(options);
    EXPECT_EQ(r.status, 2) << target.out;
    // The reason is the system's text, as the archive library or the folder's write got it.
    EXPECT_EQ(r.err.rfind(std::string("cannot write ") + target.out + "\n  reason: ", 0), 0u) << r.err;
    if (target.folder) EXPECT_EQ(r.err, "cannot write tree\n  reason: File too large\n");
    ExpectOldOutput(dir_, target);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{target.out});
    fs::remove_all(dir_.Sub(std::string("work/") + target.out));
  }
}

// An ending signal while the bake runs: the old output stays, the temporary one goes.
TEST_F(BakeOutput, ASignalDuringTheBakeLeavesTheOutputAsItWas) {
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Client().AddLooseFile("patch-5.mpq", "World\\Big\\Large" + std::to_string(i) + ".bin",
                                      std::string(48u << 20, static_cast<char>('a' + i))));
  }
  for (const Target& target : kTargets) {
    MakeOldOutput(dir_, target);
    Background bake(Bake(target.out, {"--jobs", "2"}));
    ASSERT_TRUE(WaitFor([&] { return WorkFolder().size() > 1; })) << target.out;  // the temporary output
    ASSERT_EQ(kill(bake.pid(), SIGTERM), 0);
    const RunResult r = bake.Wait(60s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGTERM) << target.out;
    ExpectOldOutput(dir_, target);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{target.out});
    fs::remove_all(dir_.Sub(std::string("work/") + target.out));
  }
}

TEST_F(BakeOutput, ExitStatuses) {
  fixtures::ClientFolder client = Client();
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"World\\Demo\\Readme.txt", "the client's own"}}));
  // Only the client's own archives: nothing to bake, and nothing written.
  RunResult r = test::Run(Bake("out.mpq"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bake: nothing to bake\n");
  EXPECT_EQ(WorkFolder(), std::vector<std::string>{});

  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "World\\Demo\\Notes.txt", "loose notes"));
  fixtures::MakeFolders(dir_.Sub("work/full"));
  WriteFileText(dir_.Sub("work/full/kept.txt"), "kept");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--bake", "full"}, "cannot write full\n  reason: Directory not empty\n"},
      {{"--bake", "missing/out.mpq"}, "cannot write missing/out.mpq\n  reason: No such file or directory\n"},
      {{"--bake", "full/kept.txt"}, "cannot write full/kept.txt\n  reason: Not a directory\n"},
      {{"--bake", "full", "--bake", "out.mpq", "--manifest", "missing/m.tsv"},
       "cannot write missing/m.tsv\n  reason: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    r = test::Run(Host(c.args));
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{"full"}) << c.err;
    EXPECT_EQ(ReadFileText(dir_.Sub("work/full/kept.txt")), "kept");
  }

  r = test::Run(Bake("out.mpq", {"--manifest", "m.tsv"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileText(dir_.Sub("work/m.tsv")),
            "World\\Demo\\Notes.txt\tData\\patch-5.mpq\tserved as read: no transform changed it\t11\t11\n");
  EXPECT_EQ(WorkFolder(), (std::vector<std::string>{"full", "m.tsv", "out.mpq"}));
}

}  // namespace
}  // namespace qvt::test
