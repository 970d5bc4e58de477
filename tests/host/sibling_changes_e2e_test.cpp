// Loose siblings edited while the real executable serves what was built from them: a merged
// terrain tile after its "_tex0.adt" or "_obj0.adt" changed, a converted model after its
// ".skel" changed. Both were cached (served twice); the next opens get the product provide
// mode builds from the new files.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "companion/companion.h"
#include "fixtures/client_folder.h"
#include "fixtures/m2_sample.h"
#include "fixtures/terrain_fixtures.h"
#include "platform/files.h"
#include "support/poll.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;
using test::AsText;

// Changes show within a second on a quiet machine; the tests allow for a loaded one.
constexpr auto kSeen = 10s;

constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n\n";
constexpr const char* kTile = "World\\Maps\\Test\\Test_32_48.adt";
constexpr const char* kModel = "Creature\\Demo\\Demo.m2";

std::string Fetch(companion::Companion& link, const std::string& path) {
  const companion::Fetched file = link.Fetch(0, path, companion::FetchVia::Map);
  if (!file.ok || !file.found) return "(miss)";
  return std::string(file.bytes.begin(), file.bytes.end());
}

fixtures::SplitTile Tile(uint32_t seed, uint32_t doodads = 40) {
  fixtures::SplitTileOptions options;
  options.seed = seed;
  options.doodads = doodads;
  options.maxLayers = 2;
  options.mh2o = false;
  return fixtures::MakeSplitTile(options);
}

// A serving host over a client whose tile root and model lie in an extra patch archive and
// whose siblings lie loose.
class SiblingChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    const fixtures::SplitTile tile = Tile(1);
    const fixtures::SampleCreature creature = fixtures::BuildSampleCreature();
    ASSERT_TRUE(client_.AddArchive("patch-4.MPQ", {{kTile, AsText(tile.root)},
                                                   {kModel, AsText(creature.md21)}}));
    Write("World/Maps/Test/Test_32_48_tex0.adt", AsText(tile.tex));
    Write("World/Maps/Test/Test_32_48_obj0.adt", AsText(tile.obj));
    Write("Creature/Demo/Demo.skel", AsText(creature.skel));
    ASSERT_TRUE(platform::CreateFolder(dir_.Sub("provide")));

    test::RunOptions run;
    run.args = {"--data", client_.Root() + "/Data", "--console", "--client-pid",
                std::to_string(standIn_.pid())};
    run.workDir = dir_.path();
    host_ = std::make_unique<test::Background>(run);
    ASSERT_TRUE(host_->WaitForOutput(kReadyLine, 20s) && link_.Connect(standIn_.pid()));
  }

  void TearDown() override {
    link_.Disconnect();
    standIn_.Stop();
    if (host_) host_->Wait(10s);
  }

  void Write(const std::string& loose, const std::string& bytes) {
    ASSERT_TRUE(fixtures::WriteWholeFile(client_.DataPath("patch-5.mpq") + "/" + loose, bytes));
  }

  // What provide mode makes of the name from the files as they are now.
  std::string Provided(const std::string& name) {
    test::RunOptions options;
    options.workDir = dir_.Sub("provide");
    options.args = {"--data", client_.Root() + "/Data", "--provide", name, "--out", "out.bin"};
    const test::RunResult r = test::Run(options);
    EXPECT_EQ(r.status, 0) << r.err;
    return test::ReadFileText(dir_.Sub("provide/out.bin"));
  }

  // Serves name twice, so that both caches hold it, and checks it against provide mode.
  // (Files are compared with == inside EXPECT_TRUE: a failure would print them whole.)
  std::string ServedAndCached(const std::string& name) {
    const std::string first = Fetch(link_, name);
    EXPECT_TRUE(Fetch(link_, name) == first) << name;
    EXPECT_TRUE(first == Provided(name)) << name << ": " << first.size() << " bytes served";
    return first;
  }

  // After a sibling changed: the next opens give provide mode's new product.
  void ExpectFreshProduct(const std::string& name, const std::string& old) {
    const std::string fresh = Provided(name);
    ASSERT_FALSE(fresh == old) << "the change makes no difference to " << name;
    EXPECT_TRUE(test::WaitFor([&] { return Fetch(link_, name) == fresh; }, kSeen)) << name;
    EXPECT_TRUE(Fetch(link_, name) == fresh) << name;
  }

  test::TempDir dir_;
  fixtures::ClientFolder client_{dir_.Sub("client")};
  test::ClientStandIn standIn_;
  std::unique_ptr<test::Background> host_;
  companion::Companion link_;
};

TEST_F(SiblingChanges, AMergedTileFollowsItsTextureAndObjectFiles) {
  const std::string before = ServedAndCached(kTile);
  const fixtures::SplitTile other = Tile(2, 7);
  Write("World/Maps/Test/Test_32_48_tex0.adt", AsText(other.tex));
  ExpectFreshProduct(kTile, before);

  const std::string withNewTextures = ServedAndCached(kTile);
  Write("World/Maps/Test/Test_32_48_obj0.adt", AsText(other.obj));
  ExpectFreshProduct("world/maps/TEST/test_32_48.ADT", withNewTextures);  // any spelling
}

TEST_F(SiblingChanges, AConvertedModelFollowsItsSkeleton) {
  const std::string before = ServedAndCached(kModel);
  Write("Creature/Demo/Demo.skel", "not a skeleton");  // the model now goes without one
  ExpectFreshProduct(kModel, before);
}

}  // namespace
}  // namespace qvt::host
