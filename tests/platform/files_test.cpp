#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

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
  for (const auto& [path, full] : cases) EXPECT_EQ(FullPath(path), full) << path;
}

}  // namespace
}  // namespace qvt::platform
