// The terrain hooks on their own instances: name tests, sibling reads through the module's
// store, the one-time mount. The client root and the log are process-wide, so this file runs
// in a process of its own.

#include "world/adt_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "fixtures/client_folder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;

using test::AsText;

// The log of this process, and the lines written since a mark.
class LogCapture {
 public:
  // Info level is set before the file opens, so the info lines the hooks write are captured.
  LogCapture() {
    log::SetMinLevel(log::Level::Info);
    log::Open(dir_.Sub("QuorvantisHost.log").c_str());
  }
  // A mark is the number of lines logged so far. Since and Count look only past it, and Since
  // turns a mark beyond the end into an empty list.
  size_t Mark() { return Lines().size(); }
  std::vector<std::string> Since(size_t mark) {
    const auto all = Lines();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }
  size_t Count(size_t mark, const std::string& prefix) {
    const auto lines = Since(mark);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

 private:
  std::vector<std::string> Lines() {
    // Lines still buffered in the logger reach the file only after this flush.
    core::log::Flush();
    return test::LogMessages(test::ReadFileText(dir_.Sub("QuorvantisHost.log")));
  }
  test::TempDir& dir_ = test::NewLastingTempDir();
};

LogCapture& Log() {
  // Made on first use and never deleted, so one log stays open for every test and is not destroyed
  // at exit.
  static LogCapture* const capture = new LogCapture;
  return *capture;
}

// A client whose Coast map has split tiles: the root of 31_40 and the siblings of 31_40 in
// an extra patch archive and a loose folder, spelled in other letter cases; tile 32_40 has
// only its object file; tile 33_40 has none.
class TerrainClient {
 public:
  TerrainClient() : client_(dir_.Sub("client")) {
    tile_ = fixtures::MakeSplitTile({});
    // The tex0 file is in an archive and the obj0 file in a loose folder spelled
    // coast_31_40_OBJ0.ADT, so lookup has to ignore case. Coast_40_31 and Isle_5_6 serve the WDT
    // cases. The && chain stops at the first failed write and leaves ok_ false.
    ok_ = client_.AddArchive("patch-4.MPQ", {{"World\\Maps\\Coast\\Coast_31_40_tex0.adt", AsText(tile_.tex)},
                                             {"World\\Maps\\Coast\\Coast_40_31_tex0.adt", "x"}}) &&
          client_.AddLooseFile("patch-5.mpq", "World\\Maps\\Coast\\coast_31_40_OBJ0.ADT", AsText(tile_.obj)) &&
          client_.AddLooseFile("patch-5.mpq", "World\\Maps\\Coast\\Coast_32_40_obj0.adt", AsText(tile_.obj)) &&
          client_.AddLooseFile("patch-5.mpq", "World\\Maps\\Isle\\Isle_5_6_tex0.adt", "x");
  }
  bool ok() const { return ok_; }
  const std::string& Root() const { return client_.Root(); }
  const fixtures::SplitTile& Tile() const { return tile_; }

 private:
  // dir_ must stay declared before client_, whose initialiser calls dir_.Sub.
  test::TempDir& dir_ = test::NewLastingTempDir();  // the client stays mounted to the end
  fixtures::ClientFolder client_;
  fixtures::SplitTile tile_;
  bool ok_ = false;
};

TerrainClient& Client() {
  static TerrainClient* const client = new TerrainClient;
  return *client;
}

class AdtHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log() runs first so the log is open before any hook writes. The root is set again for each
    // test because one test empties it.
    Log();
    ASSERT_TRUE(Client().ok());
    host::SetClientRoot(Client().Root());
  }
};

TEST_F(AdtHooks, NameHelpers) {
  EXPECT_TRUE(EndsWithCI("A_1_2.ADT", ".adt"));
  EXPECT_TRUE(EndsWithCI("x_TeX0.Adt", "_tex0.adt"));
  EXPECT_FALSE(EndsWithCI("dt", ".adt"));
  // 0xC4 and 0xE4 differ by 0x20 but are not ASCII letters, so they do not match.
  EXPECT_FALSE(EndsWithCI("a\xC4.adt", "\xE4.adt"));  // only ASCII letters fold
  // The .ADT ending is replaced by the suffix; "adt", with no dotted ending, gets the suffix
  // appended whole.
  EXPECT_EQ(SiblingName("World\\A_1_2.ADT", "_tex0.adt"), "World\\A_1_2_tex0.adt");
  EXPECT_EQ(SiblingName("adt", "_obj0.adt"), "adt_obj0.adt");
  EXPECT_EQ(TileTex0("World\\Maps\\X\\X", 30, 4), "World\\Maps\\X\\X_30_4_tex0.adt");
}

TEST_F(AdtHooks, TileNamesThatAreNoRootTilesAreDeclinedInAnyCase) {
  AdtHost host;
  const Bytes root = Client().Tile().root;
  Bytes out;
  for (const char* name : {"World\\Maps\\Coast\\Coast_31_40_TEX0.ADT", "World\\Maps\\Coast\\Coast_31_40_Obj0.adt",
                           "World\\Maps\\Coast\\Coast_31_40_OBJ1.adt", "World\\Maps\\Coast\\Coast_31_40_Lod.ADT",
                           "World\\Maps\\Coast\\Coast_31_40.adx"}) {
    // Sibling and variant names are not root tiles in any letter case, so they are declined even
    // though the bytes are a valid root.
    EXPECT_FALSE(host.TransformAdt(name, root, out)) << name;
  }
}

TEST_F(AdtHooks, ARootTileMergesWithSiblingsFoundInAnyLetterCase) {
  AdtHost host;
  for (const char* name : {"World\\Maps\\Coast\\Coast_31_40.ADT", "world\\maps\\coast\\coast_31_40.adt"}) {
    SCOPED_TRACE(name);
    Bytes out;
    ASSERT_TRUE(host.TransformAdt(name, Client().Tile().root, out));
    // ValidateLegacyAdt lists the problems it finds, so an empty list means a well-formed result.
    EXPECT_EQ(fixtures::ValidateLegacyAdt(out), std::vector<std::string>{});
    fixtures::ParsedAdt parsed;
    ASSERT_TRUE(fixtures::ParseLegacyAdt(out, parsed));
    EXPECT_FALSE(parsed.top.at("MTEX").empty());
    EXPECT_FALSE(parsed.top.at("MDDF").empty());
  }
}

TEST_F(AdtHooks, WithoutSiblingsTheTileIsLeftAloneSilently) {
  AdtHost host;
  const size_t mark = Log().Mark();
  Bytes out;
  EXPECT_FALSE(host.TransformAdt("World\\Maps\\Coast\\Coast_33_40.adt", Client().Tile().root, out));
  // Tile 33_40 has no siblings, so neither the merge line nor the declined line is written.
  EXPECT_EQ(Log().Count(mark, "modern-adt: merge declined"), 0u);
  EXPECT_EQ(Log().Count(mark, "adt: merge"), 0u);
}

TEST_F(AdtHooks, OnlyTheObjectFileMergesWithAnEmptyTextureFile) {
  AdtHost host;
  Bytes out;
  const size_t mark = Log().Mark();
  ASSERT_TRUE(host.TransformAdt("World\\Maps\\Coast\\Coast_32_40.adt", Client().Tile().root, out));
  fixtures::ParsedAdt parsed;
  ASSERT_TRUE(fixtures::ParseLegacyAdt(out, parsed));
  // With no tex0 the merge still runs on an empty texture file, so MTEX is present but empty.
  EXPECT_TRUE(parsed.top.at("MTEX").empty());
  const auto lines = Log().Since(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "adt: merge World\\Maps\\Coast\\Coast_32_40.adt hasTex=0 hasObj=1 rootMcnk=256 tex=0 obj=256"),
            lines.end());
}

TEST_F(AdtHooks, AFailedMergeIsLoggedAndDeclined) {
  AdtHost host;
  const size_t mark = Log().Mark();
  Bytes out;
  const Bytes notATile = {1, 2, 3};
  // The siblings of 31_40 exist, so the three-byte root reaches the merge, which fails.
  EXPECT_FALSE(host.TransformAdt("World\\Maps\\Coast\\Coast_31_40.adt", notATile, out));
  const auto lines = Log().Since(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "modern-adt: merge declined for World\\Maps\\Coast\\Coast_31_40.adt"),
            lines.end());
}

TEST_F(AdtHooks, WdtSplitDetectionInBothTileOrders) {
  AdtHost host;
  struct Case {
    const char* name;
    uint32_t tile;  // index = y * 64 + x
    int split;      // -1: no fix expected
  };
  // Index 40 * 64 + 31 is tile 31_40. Split 1 expects byte 20 to go from 0x8F to 0x0B, clearing
  // 0x80 and 0x04; split 0 expects 0x0F, clearing only 0x80; -1 expects a decline.
  const Case cases[] = {
      {"World\\Maps\\Coast\\Coast.wdt", 40 * 64 + 31, 1},   // Coast_31_40_tex0.adt
      {"World\\Maps\\Coast\\Coast.WDT", 31 * 64 + 40, 1},   // Coast_40_31 exists as well
      {"World\\Maps\\Isle\\Isle.wdt", 5 * 64 + 6, 1},        // only Isle_5_6: the swapped order
      {"World\\Maps\\Coast\\Coast.wdt", 1 * 64 + 1, 0},      // no Coast_1_1 siblings
      {"World\\Maps\\Coast\\Coast.wdt", 4096, 0},            // no tile at all
      {"World\\Maps\\Coast\\Coast_OCC.wdt", 40 * 64 + 31, -1},
      {"World\\Maps\\Coast\\Coast_lgt.WDT", 40 * 64 + 31, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.tile));
    // 5 * 64 + 6 is tile 6_5, yet only Isle_5_6 exists, so detection also tries x and y swapped.
    // Index 4096 lies past the 64 by 64 grid.
    const Bytes wdt = fixtures::BuildWdt(0x8F, {{c.tile, 1}});
    Bytes out;
    const size_t mark = Log().Mark();
    const bool fixed = host.TransformWdt(c.name, wdt, out);
    EXPECT_EQ(fixed, c.split >= 0);
    if (!fixed) continue;
    EXPECT_EQ(out[20], c.split == 1 ? 0x0B : 0x0F);
    EXPECT_EQ(Log().Count(mark, "modern-wdt: "), 1u);
    EXPECT_EQ(Log().Count(mark, "modern-wdt: " + std::string(c.name) + " masked (bigAlpha cleared=" +
                                       std::to_string(c.split) + ")"),
              1u);
  }
}

TEST_F(AdtHooks, WdlReshapedWithItsLine) {
  AdtHost host;
  const Bytes wdl = fixtures::BuildWdl({4, 18, false, {{3, true, true, false}}});
  Bytes out;
  const size_t mark = Log().Mark();
  // A .wdt name is declined and logs nothing; the .WDL name is reshaped in any case.
  EXPECT_FALSE(host.TransformWdl("World\\Maps\\Coast\\Coast.wdt", wdl, out));
  ASSERT_TRUE(host.TransformWdl("World\\Maps\\Coast\\Coast.WDL", wdl, out));
  EXPECT_EQ(Log().Since(mark), std::vector<std::string>{"modern-wdl: World\\Maps\\Coast\\Coast.WDL reshaped (" +
                                                        std::to_string(wdl.size()) + " -> " +
                                                        std::to_string(out.size()) + " bytes)"});
}

TEST_F(AdtHooks, ThreadsReleasedTogetherMountOnce) {
  AdtHost host;
  const size_t mark = Log().Mark();
  std::atomic<bool> go{false};
  std::atomic<int> mounted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (host.EnsureMounted()) mounted.fetch_add(1);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(mounted.load(), 8);
  // A fresh host has not mounted yet. All eight calls succeed but one mount is logged, so they
  // share a single mount.
  EXPECT_EQ(Log().Count(mark, "modern-adt: archive mount "), 1u);
  EXPECT_EQ(Log().Count(mark, "modern-adt: archive mount ok (root '" + Client().Root() + "')"), 1u);
}

TEST_F(AdtHooks, AnEmptyClientRootFailsOnceAndIsNeverRetried) {
  AdtHost host;
  host::SetClientRoot("");
  const size_t mark = Log().Mark();
  Bytes out;
  EXPECT_FALSE(host.EnsureMounted());
  host::SetClientRoot(Client().Root());
  // After the failed mount the host does not retry, even with the root restored, so the mergeable
  // tile is declined.
  EXPECT_FALSE(host.TransformAdt("World\\Maps\\Coast\\Coast_31_40.adt", Client().Tile().root, out));
  const Bytes wdt = fixtures::BuildWdt(0x8F, {{40 * 64 + 31, 1}});
  ASSERT_TRUE(host.TransformWdt("World\\Maps\\Coast\\Coast.wdt", wdt, out));
  EXPECT_EQ(out[20], 0x0F);  // split tiles unknown without a store
  // The later calls add no mount line: the failure is logged once and never retried.
  EXPECT_EQ(Log().Count(mark, "modern-adt: archive mount "), 1u);
  EXPECT_EQ(Log().Count(mark, "modern-adt: archive mount FAILED (root '')"), 1u);
}

}  // namespace
}  // namespace qvt::modern::adt
