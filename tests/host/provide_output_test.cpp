// Provide mode's output files through the real executable: an output is replaced whole or
// not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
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

  RunOptions ProvideOptions(const std::string& out) const {
    RunOptions options;
    options.workDir = dir_.Sub("out");
    options.args = {"--data", dir_.Sub("client/Data"), "--provide", "Data\\Demo\\New.bin", "--out", out};
    return options;
  }

  RunResult Provide(const std::string& out, uint64_t fileSizeLimit = 0) {
    RunOptions options = ProvideOptions(out);
    options.fileSizeLimit = fileSizeLimit;
    return test::Run(options);
  }

  // Makes `options` run the host as a user without root's right to write any file: this
  // user, or under root "nobody" through setpriv, the whole temporary folder then being
  // nobody's. False when that cannot be done, with the reason (empty: handing the folder
  // over failed).
  bool AsUnprivilegedUser(RunOptions& options, std::string& reason) const {
    if (geteuid() != 0) return true;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || access(kSetpriv, X_OK) != 0) {
      reason = "running as root without a user \"nobody\" or without setpriv (util-linux)";
      return false;
    }
    for (auto up = std::filesystem::path(dir_.path()).parent_path(); up != up.root_path(); up = up.parent_path()) {
      struct stat st {};
      if (stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        reason = up.string() + " is closed to other users";
        return false;
      }
    }
    if (chmod(dir_.path().c_str(), 0755) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
    }
    const std::vector<std::string> drop = {"--reuid=" + std::to_string(nobody->pw_uid),
                                           "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                           options.program};
    options.args.insert(options.args.begin(), drop.begin(), drop.end());
    options.program = kSetpriv;
    return true;
  }

  static constexpr const char* kSetpriv = "/usr/bin/setpriv";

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

// A file the user may not write is not replaced, even though the user may write its folder
// (where a rename alone would succeed).
TEST_F(ProvideOutput, AFileTheUserMayNotWriteIsRefusedAndKeepsItsBytes) {
  const std::string target = dir_.Sub("out/tile.bin");
  WriteFileText(target, "old bytes");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  RunOptions options = ProvideOptions("tile.bin");
  std::string reason;
  if (!AsUnprivilegedUser(options, reason)) {
    ASSERT_FALSE(reason.empty()) << "could not hand the folder to nobody";
    GTEST_SKIP() << reason;
  }
  const RunResult r = test::Run(options);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("cannot write tile.bin\n")) << r.err;
  EXPECT_TRUE(ReadFileText(target) == "old bytes") << "the old bytes changed";
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(OutFolder(), std::vector<std::string>{"tile.bin"});
}

// The replaced file keeps its permission bits but never a set-user, set-group or sticky
// bit; through a link, the file it leads to is replaced and the link stays; of a file with
// two hard links, the name given gets the new bytes and the other keeps the old ones.
TEST_F(ProvideOutput, AReplacedFileKeepsItsPermissionBitsAndItsLinks) {
  const std::string target = dir_.Sub("out/tile.bin");
  WriteFileText(target, "old");
  ASSERT_EQ(symlink("tile.bin", dir_.Sub("out/link.bin").c_str()), 0);
  ASSERT_EQ(link(target.c_str(), dir_.Sub("out/hard.bin").c_str()), 0);
  const struct {
    const char* out;
    mode_t mode, kept;
  } cases[] = {{"tile.bin", 0604, 0604}, {"link.bin", 0604, 0604}, {"tile.bin", 07755, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + std::string(" ") + std::to_string(c.mode));
    WriteFileText(target, "old");
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, c.mode);
    const RunResult r = Provide(c.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK " + std::to_string(kSize) + " bytes -> " + c.out + "\n");
    EXPECT_TRUE(ReadFileText(target) == std::string(kSize, 'n'));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.kept);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.Sub("out/link.bin")));
    EXPECT_EQ(ReadFileText(dir_.Sub("out/hard.bin")), "old");
    EXPECT_EQ(OutFolder(), (std::vector<std::string>{"hard.bin", "link.bin", "tile.bin"}));
    // The next round starts from one file of two names again.
    ASSERT_EQ(unlink(dir_.Sub("out/hard.bin").c_str()), 0);
    ASSERT_EQ(link(target.c_str(), dir_.Sub("out/hard.bin").c_str()), 0);
  }
}

// A link to an open file that has no name any more (a process's descriptor link) cannot be
// replaced through: the write is refused and the link stays a link.
TEST_F(ProvideOutput, ALinkToARemovedFileIsNotReplaced) {
  const std::string removed = dir_.Sub("removed.txt");
  const int fd = open(removed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(removed.c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/fd/2", dir_.Sub("out/err.bin").c_str()), 0);
  RunOptions options = ProvideOptions("err.bin");
  options.stderrFd = fd;  // the host's own standard error is the removed file
  const RunResult r = test::Run(options);
  close(fd);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.Sub("out/err.bin")));
  EXPECT_EQ(OutFolder(), std::vector<std::string>{"err.bin"});
}

// Root replacing another user's file gives the new file that user and group.
TEST_F(ProvideOutput, RootKeepsTheOwnerOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file another owner";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" to own the file";
  const std::string target = dir_.Sub("out/tile.bin");
  WriteFileText(target, "old");
  ASSERT_EQ(chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const RunResult r = Provide("tile.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFileText(target) == std::string(kSize, 'n'));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace qvt::test
