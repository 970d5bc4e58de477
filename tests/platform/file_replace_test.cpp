#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The temporary file lies beside the target, also when the target's name leaves no room for
// the temporary suffix (it then gets a short name of its own), and only the target is left.
TEST(FileReplace, TheTemporaryFileLiesBesideTheTarget) {
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path()) / "sub";
  ASSERT_TRUE(fs::create_directory(folder));
  for (const std::string& name : {std::string("tile.bin"), std::string(NAME_MAX, 'n')}) {
    const std::string target = (folder / name).string();
    test::WriteFileText(target, "old");
    FileReplacement replacement;
    ASSERT_EQ(BeginReplace(target, replacement), ReplaceStart::Started) << name.size();
    EXPECT_EQ(fs::path(replacement.tempPath).parent_path(), folder) << replacement.tempPath;
    EXPECT_TRUE(fs::is_regular_file(replacement.tempPath)) << replacement.tempPath;
    ASSERT_TRUE(WriteReplacement(replacement, Bytes("new")));
    ASSERT_TRUE(CommitReplace(replacement));
    EXPECT_EQ(test::ReadFileText(target), "new");
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.parent_path())) {
      EXPECT_TRUE(entry.path() == folder || entry.path() == target) << entry.path();
      ++entries;
    }
    EXPECT_EQ(entries, 2u);
    fs::remove(target);
  }
}

}  // namespace
}  // namespace qvt::platform
