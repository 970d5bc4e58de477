// A modern WMO root and one of its groups through the built executable in provide mode: the
// root's FileDataIDs resolve through a client table of the fixture client.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/db2_sample_tables.h"
#include "fixtures/client_folder.h"
#include "fixtures/db2_writer.h"
#include "fixtures/wmo_builder.h"
#include "fixtures/wmo_validator.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "world/wmo_test_support.h"

namespace qvt::test::wmo {
namespace {

using fixtures::ByteVec;
using fixtures::wmo::Chunk;
using namespace fixtures::wmo;

// Converts file text to bytes so it can be compared with the fixture byte vectors.
ByteVec Bytes(const std::string& text) { return ByteVec(text.begin(), text.end()); }

// Two materials reference textures 100 and 200 by FileDataID; MODI lists 400 and 500, of which
// only 400 appears in the model table below.
ByteVec ModernRoot() {
  return Root({{"MOHD", RootHeader(64, 0x08)},
               {"MOMT", Materials({{.shader = 6, .texture1 = 100, .texture2 = 200},
                                   {.shader = 23, .texture1 = 0, .texture2 = 200, .tail = 1}})},
               {"MOGN", Names({"keep"})},
               {"MOGI", ByteVec(32, 1)},
               {"MODI", U32s({400, 500})},
               {"MODD", DoodadDefs({0x80000000, 0x40000001})},
               {"GFID", U32s({7})}});
}

ByteVec ModernGroup() {
  const std::vector<std::array<float, 3>> vertices = {{0, 0, 0}, {10.5f, -2, 3}, {4, 4, 4}};
  std::vector<Chunk> chunks = LegacyGroupChunks(vertices);
  // MPY2 replaces MOPY, then the swap puts MOVT first; MOGX marks the group as modern, so the
  // near-white colour is also subject to change.
  chunks[0] = {"MPY2", Polygons2({{0x0120, 0x0001}})};
  std::swap(chunks[0], chunks[2]);  // MOVT first
  chunks.push_back({"MOGX", ByteVec(4, 0)});
  chunks.push_back({"MOCV", Colors({{250, 250, 250, 255}, {1, 2, 3, 4}, {5, 6, 7, 8}})});
  return Group({.flags = 0x400 | 0x8, .batchCount = 1, .batchCount2 = 1}, chunks);
}

TEST(WmoProvide, ARootAndItsGroupComeOutLegacy) {
  TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"World\\wmo\\Keep.wmo", AsText(ModernRoot())},
                                               {"World\\wmo\\Keep_000.wmo", AsText(ModernGroup())}}));
  using db2::PathLayout;
  using db2::PathTable;
  // Textures are written as WDC3 and models as WDC2, so both table layouts must be read for the
  // names to resolve.
  const auto textures = PathTable(PathLayout::IdList, {{100, "World\\Keep\\Wall.blp"}, {200, "world\\keep\\roof.blp"}});
  const auto models = PathTable(PathLayout::IdList, {{400, "world\\keep\\chair.m2"}});
  ASSERT_TRUE(client.AddLooseFile("patch-9.mpq", "DBFilesClient\\TextureFilePath.db2",
                                  AsText(fixtures::db2::WriteDb2(textures, fixtures::db2::Layout::WDC3))));
  ASSERT_TRUE(client.AddLooseFile("patch-9.mpq", "DBFilesClient\\ModelFilePath.db2",
                                  AsText(fixtures::db2::WriteDb2(models, fixtures::db2::Layout::WDC2))));
  ASSERT_TRUE(platform::CreateFolder(dir.Sub("work")));

  RunOptions options;
  options.workDir = dir.Sub("work");
  // Two provide and out pairs translate the root and the group in a single run.
  options.args = {"--data", dir.Sub("client/Data"), "--provide", "World\\wmo\\Keep.wmo", "--out", "root.wmo",
                  "--provide", "World\\wmo\\Keep_000.wmo", "--out", "group.wmo"};
  const RunResult r = test::Run(options);
  ASSERT_EQ(r.status, 0) << r.err;

  const ByteVec root = Bytes(ReadFileText(dir.Sub("work/root.wmo")));
  const ByteVec group = Bytes(ReadFileText(dir.Sub("work/group.wmo")));
  EXPECT_EQ(CheckRoot(root, Check::kWellFormed), "");
  EXPECT_EQ(CheckGroup(group, Check::kWellFormed), "");
  EXPECT_EQ(ChunkData(root, "MOTX"), Names({"World\\Keep\\Wall.blp", "world\\keep\\roof.blp"}));
  // MODN is a zero byte followed by the chair path and its terminator, 21 bytes, matching the blob
  // size in the doodad log line.
  EXPECT_EQ(ChunkData(root, "MODN"), (ByteVec{0, 'w', 'o', 'r', 'l', 'd', '\\', 'k', 'e', 'e', 'p', '\\', 'c',
                                              'h', 'a', 'i', 'r', '.', 'm', '2', 0}));
  // The low bits, MODI indices 0 and 1, become MODN offsets 1 (the chair after the leading zero)
  // and 0 (the empty name for unresolved 500); the top bits are kept.
  EXPECT_EQ(ChunkData(root, "MODD"), DoodadDefs({0x80000001, 0x40000000}));

  // The log holds lines from the whole run, so each expected line only has to be present, in any
  // position.
  const auto log = LogMessages(ReadFileText(dir.Sub("client/Data/QuorvantisHost.log")));
  const std::vector<std::string> expected = {
      "modern-wmo root: World\\wmo\\Keep.wmo",
      "wmo-mat: mats=2 collapsed=2 mat0 shader=6 tex1=World\\Keep\\Wall.blp tex2=world\\keep\\roof.blp",
      "wmo-doodad: MODI 2 (resolved 1) -> MODN names, 2 defs (blob 21 B)",
      "modern-wmo grp: World\\wmo\\Keep_000.wmo flags=0x00000408 ext=1 int=0",
  };
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
}

}  // namespace
}  // namespace qvt::test::wmo
