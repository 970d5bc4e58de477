/*
 * Checks the table store against the sample client. SetUp mounts an archive store on the loose
 * fixture folder and loads the tables from it. The tests then read row counts, resolve FileDataIDs
 * to paths and map material resource ids to FileDataIDs. Two more tests build their own store: one
 * from a compressed archive holding only two tables, one from a folder with no tables.
 */
#include "data/db2_store.h"

#include <gtest/gtest.h>

#include "data/db2_sample_tables.h"
#include "data/mpq_store.h"
#include "fixtures/client_folder.h"

namespace qvt::test::db2 {
namespace {

using host::db2::Db2Store;

class Db2StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSampleClient(root_);
    ASSERT_TRUE(store_.Mount(root_.path()));
    // Load reads through the mounted store, so it must follow Mount; a failed assertion in SetUp
    // skips the test body.
    ASSERT_TRUE(db2_.Load(store_));
  }
  TempDir root_;
  host::mpq::MpqStore store_;
  Db2Store db2_;
};

TEST_F(Db2StoreTest, LoadsTheThreeTables) {
  EXPECT_EQ(db2_.texPath.rowCount, 3u);
  EXPECT_EQ(db2_.modelPath.rowCount, 3u);
  EXPECT_EQ(db2_.texData.rowCount, 4u);
  // The four texture data rows use two distinct material ids, 7 and 8.
  EXPECT_EQ(db2_.mridIndex.size(), 2u);
}

TEST_F(Db2StoreTest, ResolvesFileDataIds) {
  struct Case {
    uint32_t fileDataId;
    bool found;
    const char* path;
  };
  // 0 is in no sample table, so like 500 it fails and leaves the output untouched.
  const Case cases[] = {
      {100, true, "tex\\a.blp"},
      {200, true, "tex\\shared.blp"},  // in both path tables: the texture table wins
      {400, true, "model\\only.m2"},
      {101, true, ""},                 // a row with an empty path
      {300, true, ""},                 // a path offset beyond the string block
      {500, false, "unchanged"},
      {0, false, "unchanged"},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(db2_.ResolveFile(c.fileDataId, out), c.found) << c.fileDataId;
    EXPECT_EQ(out, c.path) << c.fileDataId;
  }
}

TEST_F(Db2StoreTest, MaterialIdsPreferTheUsageThenUsageTwoThenTheFirstRow) {
  EXPECT_EQ(db2_.MridToFdid(7, 1), 100u);
  EXPECT_EQ(db2_.MridToFdid(7, 2), 101u);
  // Material 7 has no usage-3 row, so its usage-2 row, 101, is chosen.
  EXPECT_EQ(db2_.MridToFdid(7, 3), 101u);
  EXPECT_EQ(db2_.MridToFdid(8, 5), 103u);
  // Material 8 has neither a usage-9 nor a usage-2 row, so its first row, 102, is used.
  EXPECT_EQ(db2_.MridToFdid(8, 9), 102u);
  EXPECT_EQ(db2_.MridToFdid(9, 1), 0u);

  std::string out = "unchanged";
  EXPECT_TRUE(db2_.ResolveMaterial(7, 1, out));
  EXPECT_EQ(out, "tex\\a.blp");
  out = "unchanged";
  EXPECT_FALSE(db2_.ResolveMaterial(8, 0, out));  // 102 is in no path table
  EXPECT_FALSE(db2_.ResolveMaterial(9, 1, out));
  EXPECT_EQ(out, "unchanged");
}

// The tables as members of a compressed standard archive rather than loose files.
TEST(Db2StoreArchive, ReadsTablesFromAnArchive) {
  TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  const auto textures =
      PathTable(PathLayout::InlineId, {{100, "tex\\a.blp"}, {7, "tex\\b.blp"}, {1, "tex\\one.blp"}});
  const auto texData = TexDataTable({{7, 3, 1}, {1, 4, 1}});  // FileDataID 1 is a file like any other
  // No loose tables exist here, so both tables come from the archive and the model path table
  // stays empty.
  ASSERT_TRUE(client.AddArchive(
      "common.MPQ",
      {{"DBFilesClient\\TextureFilePath.db2", AsText(WriteDb2(textures, fixtures::db2::Layout::SLC1))},
       {"DBFilesClient\\TextureFileData.db2", AsText(WriteDb2(texData, fixtures::db2::Layout::WDC3))}},
      {.listfile = true, .compress = true}));
  host::mpq::MpqStore store;
  ASSERT_TRUE(store.Mount(client.Root()));
  Db2Store db2;
  ASSERT_TRUE(db2.Load(store));
  // Load still succeeds with two of the three tables.
  EXPECT_EQ(db2.modelPath.rowCount, 0u);
  std::string out;
  // Material 3 maps to FileDataID 7 and material 4 to FileDataID 1. Both are then found in the
  // texture path table written in its inline-id SLC1 layout.
  EXPECT_TRUE(db2.ResolveMaterial(3, 1, out));
  EXPECT_EQ(out, "tex\\b.blp");
  EXPECT_TRUE(db2.ResolveMaterial(4, 1, out));
  EXPECT_EQ(out, "tex\\one.blp");
  EXPECT_TRUE(db2.ResolveFile(100, out));
  EXPECT_EQ(out, "tex\\a.blp");
}

TEST(Db2StoreEmpty, NoTablesMeansNoResolution) {
  TempDir root;
  root.Write("Data/patch-9.mpq/readme.txt", "x");
  host::mpq::MpqStore store;
  ASSERT_TRUE(store.Mount(root.path()));
  Db2Store db2;
  // With no table at all, Load returns false; lookups still answer not found and 0.
  EXPECT_FALSE(db2.Load(store));
  std::string out;
  EXPECT_FALSE(db2.ResolveFile(1, out));
  EXPECT_EQ(db2.MridToFdid(1, 1), 0u);
}

}  // namespace
}  // namespace qvt::test::db2
