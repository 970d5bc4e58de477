// The hooks register from a static initialiser of the executable. A registration that the
// linker dropped shows only here: run the real executable and read the hook lines it logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

TEST(HookGuard, EveryModuleRegistersInItsPlace) {
  test::TempDir dir;
  test::RunOptions options;
  options.args = {"--data", dir.Sub("Data"), "--provide", "nothing.txt"};
  options.workDir = dir.path();
  const auto result = test::Run(options);
  EXPECT_EQ(result.status, 1);
  const auto log = test::LogMessages(test::ReadFileText(dir.Sub("Data/QuorvantisHost.log")));
  const auto first = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.rfind("host: ", 0) == 0 && line.find(" hook(s) registered (") != std::string::npos;
  });
  ASSERT_NE(first, log.end());
  const std::vector<std::string> expected = {
      "host: 13 hook(s) registered (transform=7 provider=2 exists=1 served=2 resolver=1)",
      "host:   transform <- modern-blp",
      "host:   transform <- modern-wmo",
      "host:   transform <- modern-m2",
      "host:   transform <- modern-anim",
      "host:   transform <- modern-adt",
      "host:   transform <- modern-wdt",
      "host:   transform <- modern-wdl",
      "host:   provider  <- modern-m3",
      "host:   provider  <- cache",
      "host:   exists    <- modern-m3",
      "host:   served    <- prefetch",
      "host:   served    <- cache",
      "host:   resolver  <- db2",
  };
  ASSERT_GE(static_cast<size_t>(log.end() - first), expected.size());
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<ptrdiff_t>(expected.size())), expected);
}

}  // namespace
}  // namespace qvt::host
