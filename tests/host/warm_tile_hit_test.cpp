// Tile warming through serve mode of the built executable, with the companion stand-in: a
// tile the client asks for in its own mixed-case spelling, after the warmer produced it under
// the lowered name, is answered from the transform cache, not merged again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "companion/companion.h"
#include "fixtures/client_folder.h"
#include "fixtures/terrain_fixtures.h"
#include "support/poll.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;

using test::AsText;

size_t CountLines(const std::string& logPath, const std::string& line) {
  const auto log = test::LogMessages(test::ReadFileText(logPath));
  return static_cast<size_t>(std::count(log.begin(), log.end(), line));
}

bool AnyLineStarts(const std::string& logPath, const std::string& prefix) {
  for (const std::string& line : test::LogMessages(test::ReadFileText(logPath))) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(WarmTileHit, AMixedCaseRequestForAWarmedNeighbourIsACacheHit) {
  test::TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  fixtures::SplitTileOptions options;
  options.maxLayers = 2;
  options.mh2o = false;
  const fixtures::SplitTile tile = fixtures::MakeSplitTile(options);
  // Tiles 30..32 x 39..41, all split: roots in an extra patch archive, siblings loose.
  std::vector<fixtures::MpqMember> roots;
  for (int a = 30; a <= 32; ++a) {
    for (int b = 39; b <= 41; ++b) {
      const std::string name = "World\\Maps\\Coast\\Coast_" + std::to_string(a) + "_" + std::to_string(b);
      roots.push_back({name + ".adt", AsText(tile.root)});
      ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", name + "_tex0.adt", AsText(tile.tex)));
      ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", name + "_obj0.adt", AsText(tile.obj)));
    }
  }
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", roots));

  test::ClientStandIn clientProcess;
  test::RunOptions run;
  run.args = {"--data", client.Root() + "/Data", "--console", "--client-pid", std::to_string(clientProcess.pid())};
  run.workDir = dir.path();
  run.env = {{"QVT_LOG_FLUSH", "1"}};  // the test follows the log as it is written
  test::Background host(run);
  ASSERT_TRUE(host.WaitForOutput("Waiting for requests", 20s));
  companion::Companion link;
  ASSERT_TRUE(link.Connect(clientProcess.pid()));
  const std::string logPath = client.Root() + "/Data/QuorvantisHost.log";

  const companion::Fetched centre = link.Fetch(0, "World\\Maps\\Coast\\Coast_31_40.adt", companion::FetchVia::Map);
  ASSERT_TRUE(centre.ok && centre.found) << centre.error;
  // The warmer works through the neighbours in queue order; once the last one is being
  // merged, every earlier one is in the cache. It runs at below-normal priority: under the
  // sanitizers on a busy machine a tile can take seconds.
  ASSERT_TRUE(test::WaitFor([&] { return AnyLineStarts(logPath, "adt: merge world\\maps\\coast\\coast_32_41.adt "); }, 120s))
      << test::ReadFileText(logPath);

  const companion::Fetched warmed = link.Fetch(1, "World\\Maps\\Coast\\Coast_32_40.adt", companion::FetchVia::Map);
  ASSERT_TRUE(warmed.ok && warmed.found) << warmed.error;
  EXPECT_EQ(warmed.bytes, centre.bytes);  // the same tile data under both names

  link.Disconnect();
  clientProcess.Stop();
  const test::RunResult result = host.Wait(20s);
  EXPECT_EQ(result.status, 0);
  // The warmer merged the lowered name once; the client's spelling was never merged.
  EXPECT_EQ(CountLines(logPath, "adt: merge world\\maps\\coast\\coast_32_40.adt hasTex=1 hasObj=1 rootMcnk=256 tex=256 obj=256"), 1u);
  EXPECT_FALSE(AnyLineStarts(logPath, "adt: merge World\\Maps\\Coast\\Coast_32_40.adt "));
}

}  // namespace
}  // namespace qvt::host
