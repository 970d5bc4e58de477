// A drop-in M3 model through the built executable in provide mode: the model and its skin
// come from one conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/m3_writer.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

TEST(M3Provide, ModelAndSkinFromOneConversion) {
  TempDir dir;
  const std::vector<uint8_t> m3 = fixtures::M3SampleFile({});
  fixtures::ClientFolder client(dir.Sub("client"));
  // The source is a loose .m3 file, with its name in mixed case, while the run asks for the .m2
  // name.
  ASSERT_TRUE(client.AddLooseFile("Patch-Z.MPQ", "Creature\\Foo\\FOO.m3", std::string(m3.begin(), m3.end())));
  ASSERT_TRUE(platform::CreateFolder(dir.Sub("work")));

  RunOptions options;
  options.workDir = dir.Sub("work");
  // Two requests in one run, the model and its lower-case skin name, written to a and b in the
  // work folder.
  options.args = {"--data", dir.Sub("client/Data"), "--provide", "Creature\\Foo\\Foo.m2", "--out", "a",
                  "--provide", "creature\\foo\\foo00.skin", "--out", "b"};
  const RunResult r = test::Run(options);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string m2 = ReadFileText(dir.Sub("work/a"));
  const std::string skin = ReadFileText(dir.Sub("work/b"));
  ASSERT_GE(m2.size(), 304u);
  EXPECT_EQ(m2.substr(0, 4), "MD20");
  EXPECT_EQ(skin.substr(0, 4), "SKIN");
  const auto log = LogMessages(ReadFileText(dir.Sub("client/Data/QuorvantisHost.log")));
  // Exactly one conversion log line, naming the lower-case path, shows that both outputs came from
  // a single conversion.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("modern-m3: creature\\foo\\foo.m2 verts=") == 0; }),
            1);
}

}  // namespace
}  // namespace qvt::test
