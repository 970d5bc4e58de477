// Provide mode's output files through the real executable: an output is replaced whole or
// not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

constexpr size_t kSize = 300000;

class ProvideOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::ClientFolder client(dir_.Sub("client"));
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Data\\Demo\\New.bin", std::string(kSize, 'n')));
    ASSERT_TRUE(fixtures::MakeFolders(dir_.Sub("out")));
  }

  RunResult Provide(const std::string& out, uint64_t fileSizeLimit = 0) {
    RunOptions options;
    options.workDir = dir_.Sub("out");
    options.args = {"--data", dir_.Sub("client/Data"), "--provide", "Data\\Demo\\New.bin", "--out", out};
    options.fileSizeLimit = fileSizeLimit;
    return test::Run(options);
  }

  std::vector<std::string> OutFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Sub("out"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// A write that fails part-way (here at the file-size limit) leaves the old file whole.
TEST_F(ProvideOutput, AFailedWriteKeepsTheOldFile) {
  const std::string old(100000, 'o');
  WriteFileText(dir_.Sub("out/tile.bin"), old);
  const RunResult r = Provide("tile.bin", /*fileSizeLimit=*/200000);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot write tile.bin\n  reason: File too large\n");
  EXPECT_TRUE(ReadFileText(dir_.Sub("out/tile.bin")) == old) << "old bytes changed";
  EXPECT_EQ(OutFolder(), std::vector<std::string>{"tile.bin"});
}

TEST_F(ProvideOutput, AnOutputThatNamesAFolderIsNotWritten) {
  ASSERT_TRUE(fixtures::MakeFolders(dir_.Sub("out/folder")));
  const RunResult r = Provide("folder");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cannot write folder\n  reason: Is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("out/folder")));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Sub("out/folder")));
  EXPECT_EQ(OutFolder(), std::vector<std::string>{"folder"});
}

// The replaced file keeps its permission bits; through a link, the file it leads to is
// replaced and the link stays.
TEST_F(ProvideOutput, AReplacedFileKeepsItsModeAndItsLinks) {
  const std::string target = dir_.Sub("out/tile.bin");
  WriteFileText(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  ASSERT_EQ(symlink("tile.bin", dir_.Sub("out/link.bin").c_str()), 0);
  for (const char* out : {"tile.bin", "link.bin"}) {
    WriteFileText(target, "old");
    const RunResult r = Provide(out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK " + std::to_string(kSize) + " bytes -> " + out + "\n");
    EXPECT_TRUE(ReadFileText(target) == std::string(kSize, 'n')) << out;
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << out;
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.Sub("out/link.bin"))) << out;
    EXPECT_EQ(OutFolder(), (std::vector<std::string>{"link.bin", "tile.bin"})) << out;
  }
}

}  // namespace
}  // namespace qvt::test
