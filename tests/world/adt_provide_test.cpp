// Split terrain tiles through provide mode of the built executable: the root tile in an extra
// patch archive, its siblings in a loose folder spelled in another letter case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

TEST(AdtProvideMode, ASplitTileIsWrittenMergedUnderAnySpelling) {
  TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  const fixtures::SplitTile tile = fixtures::MakeSplitTile({.seed = 11});
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", {{"World\\Maps\\Coast\\Coast_31_40.adt", AsText(tile.root)}}));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "world\\maps\\coast\\COAST_31_40_TEX0.ADT", AsText(tile.tex)));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "world\\maps\\coast\\coast_31_40_Obj0.adt", AsText(tile.obj)));
  ASSERT_TRUE(platform::CreateFolder(dir.Sub("work")));

  RunOptions options;
  options.workDir = dir.Sub("work");
  options.args = {"--data", dir.Sub("client/Data"), "--provide", "World\\Maps\\Coast\\Coast_31_40.adt", "--out",
                  "mixed.adt", "--provide", "world\\maps\\coast\\coast_31_40.adt", "--out", "lower.adt"};
  const RunResult r = test::Run(options);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* out : {"mixed.adt", "lower.adt"}) {
    SCOPED_TRACE(out);
    const std::string text = ReadFileText(dir.Sub("work/") + out);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_NE(bytes.size(), tile.root.size());
    EXPECT_EQ(fixtures::ValidateLegacyAdt(bytes), std::vector<std::string>{});
  }
  const auto log = LogMessages(ReadFileText(dir.Sub("client/Data/QuorvantisHost.log")));
  size_t merges = 0;
  for (const std::string& line : log) merges += line.rfind("adt: merge ", 0) == 0;
  EXPECT_EQ(merges, 1u);  // the lower-cased name is the same transform-cache entry
}

}  // namespace
}  // namespace qvt::test
