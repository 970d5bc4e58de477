/*
 * Tests two path helpers: FullPath, which makes a path absolute by joining a relative one to the
 * working folder, reading "\" as "/" and dropping "." and ".." by name, and SameFile, which tells
 * whether two paths lead to one existing file.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

TEST(FullPath, ResolvesDotsByNameFromTheWorkingFolder) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/../c", "/a/c"},         {"/a/./b/", "/a/b/"},       {"\\a\\b\\.", "/a/b"},
      {"/a//b/..", "/a"},            {"/", "/"},                  {"Data", here + "/Data"},
      {"./Data/", here + "/Data/"},  {".", here},                 {"", here},
      {"x\\..\\Data\\.", here + "/Data"},
  };
  // A trailing separator stays as given, so "/a/./b/" keeps it while "\a\b\." ends without one;
  // "x" never exists, so its ".." is undone by text alone.
  for (const auto& [path, full] : cases) EXPECT_EQ(FullPath(path), full) << path;
}

TEST(SameFile, TwoNamesOfOneFile) {
  test::TempDir dir;
  dir.Write("Data/a.mpq", "a");
  dir.Write("Data/b.mpq", "a");
  ASSERT_EQ(symlink("a.mpq", dir.Sub("Data/link.mpq").c_str()), 0);
  ASSERT_EQ(link(dir.Sub("Data/a.mpq").c_str(), dir.Sub("Data/hard.mpq").c_str()), 0);
  const std::string a = dir.Sub("Data/a.mpq");
  const std::pair<std::string, bool> cases[] = {
      {a, true},
      {dir.Sub("Data/link.mpq"), true},
      {dir.Sub("Data/hard.mpq"), true},
      {dir.Sub("Data/../Data\\a.mpq"), true},
      {dir.Sub("Data/b.mpq"), false},
      {dir.Sub("Data/missing.mpq"), false},
      {dir.Sub("Data"), false},
  };
  for (const auto& [other, same] : cases) EXPECT_EQ(SameFile(a, other), same) << other;
  // A missing file matches nothing, not even itself.
  EXPECT_FALSE(SameFile(dir.Sub("Data/missing.mpq"), dir.Sub("Data/missing.mpq")));
}

}  // namespace
}  // namespace qvt::platform
