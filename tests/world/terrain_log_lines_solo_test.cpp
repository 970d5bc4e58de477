// Every log line of the terrain transforms, word for word: one table per transform, through
// a module instance of the test's own over a small client. The client root and the log are
// process-wide, so this file runs in a process of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry.h"
#include "fixtures/chunk_builder.h"
#include "fixtures/client_folder.h"
#include "fixtures/terrain_fixtures.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "world/adt_host.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;

// Prefix of every tile, WDT and WDL name below; the client files are stored under it, next to the
// names the transforms are given.
const std::string kMap = "World\\Maps\\Demo\\";

// The given chunks, then `mapChunks` empty map chunks.
Bytes TileFile(std::initializer_list<std::pair<const char*, Bytes>> chunks, size_t mapChunks = 256) {
  ChunkFileBuilder b;
  for (const auto& [tag, data] : chunks) b.Add(tag, data);
  // 256 empty map chunks by default, matching the tex=256 and obj=256 counts of the demo siblings;
  // a root built with 255 is expected to be declined.
  for (size_t m = 0; m < mapChunks; ++m) b.Add("MCNK", {});
  return b.Build();
}

// The transforms' own lines (the store's mount lines left out).
Lines TransformLines(const Lines& all) {
  Lines lines;
  for (const std::string& line : all) {
    // rfind with position 0 is a prefix test; only lines opening with "modern-" or "adt: " are
    // compared.
    if (line.rfind("modern-", 0) == 0 || line.rfind("adt: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// One call of a transform: name is passed as the path, claimed is the expected return value, and
// lines are the expected log lines in order.
struct LineCase {
  std::string name;
  Bytes input;
  bool claimed;
  Lines lines;
};

class TerrainLogLines : public ::testing::Test {
 protected:
  // Demo_5_2 has the demo tile's siblings; Demo_1_1 only a texture file with names;
  // Demo_2_2 only an object file with legacy name tables; Demo_3_3 none.
  static void SetUpTestSuite() {
    // Created once for the whole suite with new, so the client folder and its files outlive each
    // test; TearDownTestSuite deletes them.
    dir_ = new test::TempDir;
    client_ = new fixtures::ClientFolder(dir_->Sub("client"));
    tile_ = new fixtures::SplitTile(fixtures::MakeDemoSplitTile());
    const std::pair<std::string, Bytes> files[] = {
        {"Demo_5_2_tex0.adt", tile_->tex},
        {"Demo_5_2_obj0.adt", tile_->obj},
        {"Demo_1_1_tex0.adt", TileFile({{"MTEX", Payload().Text("X\\A.blp").Bytes()}}, 0)},
        {"Demo_2_2_obj0.adt", TileFile({{"MMDX", Payload().Text("x.m2").Bytes()}}, 0)},
    };
    for (const auto& [name, bytes] : files) {
      // The && keeps clientOk_ false after the first failed add and skips later adds; Run asserts
      // it so no case runs against a partial client.
      clientOk_ = clientOk_ && client_->AddLooseFile("patch-5.mpq", kMap + name, test::AsText(bytes));
    }
    // The root and resolver are set before any test builds a host, so every transform in this
    // process reads this client.
    host::SetClientRoot(client_->Root());
    // Forwards to FixtureResolve with no user data; the resolved=2 fallback=1 count in the ADT log
    // comes from what it resolves.
    host::RegisterResolver("fixture",
                           [](uint32_t id, std::string& path) { return fixtures::FixtureResolve(nullptr, id, path); });
  }

  static void TearDownTestSuite() {
    delete tile_;
    delete client_;
    delete dir_;  // removes the client
  }

  // Takes a pointer to a member transform so the same loop drives TransformAdt, TransformWdt and
  // TransformWdl.
  void Run(bool (AdtHost::*transform)(std::string_view, host::ByteSpan, host::Bytes&),
           const std::vector<LineCase>& cases) {
    ASSERT_TRUE(clientOk_);
    for (const LineCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Discards lines from setup or the previous case, so each case compares only its own lines.
      log_.Take();
      Bytes out;
      // Calls the transform on this test's own host_, which gtest creates anew for each TEST_F.
      EXPECT_EQ((host_.*transform)(c.name, c.input, out), c.claimed);
      EXPECT_EQ(TransformLines(log_.Take()), c.lines);
    }
  }

  static test::TempDir* dir_;
  static fixtures::ClientFolder* client_;
  static fixtures::SplitTile* tile_;
  static bool clientOk_;
  // Collects the log lines written during the test; Take returns them and starts empty again.
  test::wmo::LogCapture log_;
  AdtHost host_;
};

test::TempDir* TerrainLogLines::dir_ = nullptr;
fixtures::ClientFolder* TerrainLogLines::client_ = nullptr;
fixtures::SplitTile* TerrainLogLines::tile_ = nullptr;
// Starts true so the && chain in SetUpTestSuite can only turn it false.
bool TerrainLogLines::clientOk_ = true;

TEST_F(TerrainLogLines, ModernAdt) {
  const std::string tile = kMap + "Demo_5_2.adt";
  const Bytes& root = tile_->root;
  // Only the first call is expected to log the archive mount. A root of 255 map chunks is merged
  // against 256 in each sibling and then declined. Demo_1_1 and Demo_2_2 merge with one sibling
  // each, and the counts after hasTex and hasObj stay 0. Demo_3_3 has no siblings, and a tex0 name
  // given as the tile is not claimed; neither logs anything.
  Run(&AdtHost::TransformAdt,
      {
          {tile, root, true,
           {"modern-adt: archive mount ok (root '" + client_->Root() + "')",
            "adt: merge " + tile + " hasTex=1 hasObj=1 rootMcnk=256 tex=256 obj=256",
            "adt: " + tile + " MDID->MTEX 3 textures (resolved=2 fallback=1)",
            "adt: " + tile + " FDID placements doodads=1(miss 1) wmo=1(miss 0)",
            "adt: " + tile + " ATSC 2 scaled textures",
            "adt: " + tile + " ATHB 2 height-blend textures",
            "adt: " + tile + " ATL2 1 chunks, 1 extra layers"}},
          {kMap + "Demo_5_2.ADT", TileFile({}, 255), false,
           {"adt: merge " + kMap + "Demo_5_2.ADT hasTex=1 hasObj=1 rootMcnk=255 tex=256 obj=256",
            "modern-adt: merge declined for " + kMap + "Demo_5_2.ADT"}},
          {kMap + "Demo_1_1.adt", root, true,
           {"adt: merge " + kMap + "Demo_1_1.adt hasTex=1 hasObj=0 rootMcnk=256 tex=0 obj=0",
            "adt: " + kMap + "Demo_1_1.adt FDID placements doodads=0(miss 0) wmo=0(miss 0)"}},
          {kMap + "Demo_2_2.adt", root, true,
           {"adt: merge " + kMap + "Demo_2_2.adt hasTex=0 hasObj=1 rootMcnk=256 tex=0 obj=0"}},
          {kMap + "Demo_3_3.adt", root, false, {}},
          {kMap + "Demo_5_2_tex0.adt", root, false, {}},
      });
}

TEST_F(TerrainLogLines, ModernWdtAndTheExcludedWdts) {
  // Entry index is y * 64 + x, so 2 * 64 + 5 is x 5, y 2; that tile has split siblings, so the log
  // expects cleared=1.
  const Bytes split = fixtures::BuildWdt(0x8F, {{2 * 64 + 5, 1}});  // first tile 5_2
  // Tile 3_3 has no sibling files, so the same flags give cleared=0.
  const Bytes plain = fixtures::BuildWdt(0x8F, {{3 * 64 + 3, 3}});  // first tile 3_3
  // Flags 0x0F with no high bit set: the transform declines and logs nothing.
  const Bytes legacy = fixtures::BuildWdt(0x0F, {{3 * 64 + 3, 1}});
  std::vector<LineCase> cases = {
      {kMap + "Demo.wdt", split, true,
       {"modern-adt: archive mount ok (root '" + client_->Root() + "')",
        "modern-wdt: " + kMap + "Demo.wdt masked (bigAlpha cleared=1)"}},
      {kMap + "Demo.WDT", plain, true, {"modern-wdt: " + kMap + "Demo.WDT masked (bigAlpha cleared=0)"}},
      {kMap + "Demo_fog.wdt", split, true, {"modern-wdt: " + kMap + "Demo_fog.wdt masked (bigAlpha cleared=0)"}},
      {kMap + "Demo.wdt", legacy, false, {}},
      {kMap + "Demo.wdl", split, false, {}},
  };
  // These suffixes are refused in either letter case, while Demo_fog.wdt above, without the s, is
  // still claimed.
  for (const char* suffix : {"_occ.wdt", "_LGT.wdt", "_fogs.wdt", "_Mpv.wdt", "_tex.WDT", "_obj.wdt"}) {
    cases.push_back({kMap + "Demo" + suffix, split, false, {}});
  }
  Run(&AdtHost::TransformWdt, cases);
}

TEST_F(TerrainLogLines, ModernWdl) {
  // Differs from legacy only in tile 3's second flag, which adds the MAOE chunk; the legacy file
  // is declined.
  const Bytes extra = fixtures::BuildWdl({4, 18, false, {{3, true, true, false}}});
  const Bytes legacy = fixtures::BuildWdl({4, 18, false, {{3, false, true, false}}});
  // 17692 - 17566 = 126: MWMO, MWID and MODF shrink to 8-byte headers (18 + 4 + 64 bytes), and the
  // 40 bytes of MAOE go. A .wdl.bak name is declined.
  Run(&AdtHost::TransformWdl,
      {
          {kMap + "Demo.WDL", extra, true,
           // In: MVER 12, MWMO 26, MWID 12, MODF 72, MAOF 16392, MARE 1098, MAOE 40, MAHO 40.
           // Out: MVER 12, empty MWMO, MWID and MODF, MAOF 16392, MARE 1098, MAHO 40.
           {"modern-wdl: " + kMap + "Demo.WDL reshaped (17692 -> 17566 bytes)"}},
          {kMap + "Demo.wdl", legacy, false, {}},
          {kMap + "Demo.wdl.bak", extra, false, {}},
      });
}

}  // namespace
}  // namespace qvt::modern::adt
