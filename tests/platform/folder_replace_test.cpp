#include "platform/folder_replace.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());  // a link by its own name
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A tree takes the target's name only when committed: an empty folder there is replaced and
// its permission bits carried over (through a link, the folder it leads to, and the link
// stays), a new one is made, an abandoned one leaves nothing.
TEST(FolderReplace, ATreeTakesItsNameWhenComplete) {
  test::TempDir dir;
  ASSERT_TRUE(fs::create_directory(dir.Sub("empty")));
  ASSERT_EQ(chmod(dir.Sub("empty").c_str(), 0750), 0);
  ASSERT_TRUE(fs::create_directory(dir.Sub("linked")));
  fs::create_directory_symlink("linked", dir.Sub("link"));
  for (const char* target : {"empty", "new", "link"}) {
    FolderReplacement replacement;
    ASSERT_EQ(BeginFolderReplace(dir.Sub(target), replacement), FolderStart::Started) << target;
    ASSERT_TRUE(WriteFolderFile(replacement, "World/Maps/a.adt", Bytes("tile")));
    ASSERT_TRUE(WriteFolderFile(replacement, "World/b.txt", Bytes("")));
    EXPECT_FALSE(WriteFolderFile(replacement, "World/b.txt", Bytes("again")));  // never overwritten
    EXPECT_FALSE(fs::exists(dir.Sub(target) + "/World"));
    ASSERT_TRUE(CommitFolderReplace(replacement));
    EXPECT_EQ(Entries(dir.Sub(target)),
              (std::vector<std::string>{"World", "World/Maps", "World/Maps/a.adt", "World/b.txt"}));
    EXPECT_EQ(test::ReadFileText(dir.Sub(target) + "/World/Maps/a.adt"), "tile");
  }
  struct stat st {};
  ASSERT_EQ(stat(dir.Sub("empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(fs::is_symlink(dir.Sub("link")));
  EXPECT_EQ(test::ReadFileText(dir.Sub("linked/World/Maps/a.adt")), "tile");

  FolderReplacement abandoned;
  ASSERT_EQ(BeginFolderReplace(dir.Sub("gone"), abandoned), FolderStart::Started);
  ASSERT_TRUE(WriteFolderFile(abandoned, "x/y.bin", Bytes("y")));
  AbandonFolderReplace(abandoned);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"empty", "empty/World", "empty/World/Maps", "empty/World/Maps/a.adt",
                                      "empty/World/b.txt", "link", "linked", "linked/World", "linked/World/Maps",
                                      "linked/World/Maps/a.adt", "linked/World/b.txt", "new", "new/World",
                                      "new/World/Maps", "new/World/Maps/a.adt", "new/World/b.txt"}));
}

// The file system's limits on a file's path below the tree: each part at most a file name's
// length, the whole path (the target's with the temporary ending) shorter than a path's.
TEST(FolderReplace, APathTooLongForTheFileSystemIsNotTaken) {
  test::TempDir dir;
  FolderReplacement replacement;
  ASSERT_EQ(BeginFolderReplace(dir.Sub("tree"), replacement), FolderStart::Started);
  const size_t room = PATH_MAX - replacement.targetPath.size() - 1 - 26 - 1;  // "/", ".<pid>.<n>.tmp", "/"
  std::string deep;
  while (deep.size() + 101 < room) deep += std::string(100, 'd') + "/";
  deep += std::string(room - deep.size(), 'f');
  const struct {
    std::string relative;
    bool taken;
  } cases[] = {
      {"World/" + std::string(NAME_MAX, 'n'), true},
      {"World/" + std::string(NAME_MAX + 1, 'n'), false},
      {std::string(NAME_MAX + 1, 'n') + "/a.txt", false},
      {deep, true},
      {deep + "f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderTakesPath(replacement, c.relative), c.taken) << c.relative.size();
    if (c.taken) {
      EXPECT_TRUE(WriteFolderFile(replacement, c.relative, Bytes("x"))) << c.relative.size();
    }
  }
  AbandonFolderReplace(replacement);
}

TEST(FolderReplace, ATargetThatIsNotAnEmptyFolderIsNotBegun) {
  test::TempDir dir;
  dir.Write("full/kept.txt", "kept");
  dir.Write("file", "a file");
  for (const char* target : {"full", "file"}) {
    FolderReplacement replacement;
    EXPECT_EQ(BeginFolderReplace(dir.Sub(target), replacement), FolderStart::NotEmpty) << target;
    EXPECT_TRUE(replacement.tempPath.empty());
  }
  FolderReplacement replacement;
  EXPECT_EQ(BeginFolderReplace(dir.Sub("missing/out"), replacement), FolderStart::Failed);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"file", "full", "full/kept.txt"}));
}

}  // namespace
}  // namespace qvt::platform
