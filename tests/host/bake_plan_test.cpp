/*
 * Checks how MakePlan turns a modern layer, given as one name list per loose folder or extra
 * archive, into a bake plan. The plan holds each name once, marking source files and naming what
 * each produced file is made from. The first test compares the whole plan, item by item, with an
 * expected table. It also checks three totals: where textures start, how many items are produced,
 * and which archives had no name list. The second test checks that a layer with no names gives an
 * empty plan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bake_plan.h"

namespace qvt::host::bake {
namespace {

using mpq::FileSource;
using Layer = mpq::MpqStore::LayerNames;

// A modern layer of two loose folders and two extra archives, one without a name list:
// every name once, spelled and sourced as first listed, sources marked, the names they feed
// added (those of the drop-in provider marked), in the write order.
TEST(BakePlan, EveryNameOnceInWriteOrderWithWhatFeedsIt) {
  // Layers are given highest first, so a name in two of them keeps the first one's spelling and
  // source: Interface\Notes.txt comes from patch-6 and not from patch-5's interface\NOTES.txt.
  const std::vector<Layer> layer = {
      {"Data\\patch-6.mpq", FileSource::LooseFolder, true,
       {"World\\Maps\\X\\X_1_2_tex0.adt", "World\\Maps\\X\\X_1_2_obj0.adt", "World\\Maps\\X\\X_1_2_lod.adt",
        "World\\Maps\\X\\X_occ.wdt", "Creature\\C\\C.skel", "Creature\\D\\D.m3", "Creature\\D\\D.m3a",
        "Creature\\D\\skin.dds", "DBFilesClient\\Map.db2", "Interface\\Notes.txt", "Textures\\A.BLP", "foo_tex0.adt"}},
      {"Data\\patch-5.mpq", FileSource::LooseFolder, true, {"interface\\NOTES.txt", "World\\Maps\\X\\x_1_2.adt"}},
      {"Data\\patch-4.MPQ", FileSource::ExtraPatchArchive, true,
       {"Creature\\E\\E.m3", "World\\Maps\\X\\X_3_4_tex0.adt"}},
      {"Data\\patch-3x.MPQ", FileSource::ExtraPatchArchive, false, {}},
  };
  // The fields mirror PlanItem, so one table can check every item; listed is false for names that
  // only the plan adds.
  struct Expected {
    std::string name;
    bool source;         // Role::Source
    std::string from;    // PlanItem::source
    bool listed;
    bool loose;
    std::vector<std::string> feeds;
    bool dropIn = false;  // made by the drop-in provider
  };
  const std::string a = "Data\\patch-6.mpq", b = "Data\\patch-5.mpq", x = "Data\\patch-4.MPQ";
  // Rows are in the plan's write order and are compared by index, so inserting a row shifts every
  // later check.
  const Expected expected[] = {
      {"Creature\\C\\C.m2", false, a, false, false, {"Creature\\C\\C.skel"}},
      {"Creature\\C\\C.skel", true, a, true, true, {}},
      {"Creature\\D\\D.m2", false, a, false, false, {"Creature\\D\\D.m3"}, true},
      {"Creature\\D\\D.m3", true, a, true, true, {}},
      {"Creature\\D\\D.m3a", true, a, true, true, {}},
      {"Creature\\D\\D00.skin", false, a, false, false, {"Creature\\D\\D.m3"}, true},
      {"Creature\\D\\skin.dds", true, a, true, true, {}},
      {"Creature\\E\\E.m3", true, x, true, false, {}},  // no drop-in model outside loose folders
      {"DBFilesClient\\Map.db2", true, a, true, true, {}},
      {"foo.adt", false, a, false, false, {"foo_tex0.adt"}},
      {"foo_tex0.adt", true, a, true, true, {}},
      {"Interface\\Notes.txt", false, a, true, true, {}},
      {"World\\Maps\\X\\X.wdt", false, a, false, false,
       {"World\\Maps\\X\\X_1_2_tex0.adt", "World\\Maps\\X\\X_3_4_tex0.adt"}},
      {"World\\Maps\\X\\x_1_2.adt", false, b, true, true,
       {"World\\Maps\\X\\X_1_2_obj0.adt", "World\\Maps\\X\\X_1_2_tex0.adt"}},
      {"World\\Maps\\X\\X_1_2_lod.adt", true, a, true, true, {}},
      {"World\\Maps\\X\\X_1_2_obj0.adt", true, a, true, true, {}},
      {"World\\Maps\\X\\X_1_2_tex0.adt", true, a, true, true, {}},
      {"World\\Maps\\X\\X_3_4.adt", false, x, false, false, {"World\\Maps\\X\\X_3_4_tex0.adt"}},
      {"World\\Maps\\X\\X_3_4_tex0.adt", true, x, true, false, {}},
      {"World\\Maps\\X\\X_occ.wdt", true, a, true, true, {}},
      {"Creature\\D\\skin.blp", false, a, false, false, {"Creature\\D\\skin.dds"}, true},
      {"Textures\\A.BLP", false, a, true, true, {}},
  };
  const Plan plan = MakePlan(layer);
  // The plan has 22 items: 12 sources and 10 names made from them.
  ASSERT_EQ(plan.items.size(), std::size(expected));
  for (size_t i = 0; i < plan.items.size(); ++i) {
    const PlanItem& item = plan.items[i];
    const Expected& e = expected[i];
    EXPECT_EQ(item.name, e.name) << i;
    EXPECT_EQ(item.role == Role::Source, e.source) << e.name;
    EXPECT_EQ(item.source, e.from) << e.name;
    EXPECT_EQ(item.listed, e.listed) << e.name;
    EXPECT_EQ(item.loose, e.loose) << e.name;
    EXPECT_EQ(item.feeds, e.feeds) << e.name;
    EXPECT_EQ(item.dropIn, e.dropIn) << e.name;
    // Every item from index 20 on is a texture, so textures are written after the models and world
    // objects that name them.
    EXPECT_EQ(item.texture, i >= 20) << e.name;
  }
  EXPECT_EQ(plan.firstTexture, 20u);
  // 10 is the number of rows above whose source flag is false.
  EXPECT_EQ(plan.products, 10u);
  // Only the archive whose listed flag is false goes here, since its files cannot be enumerated.
  EXPECT_EQ(plan.unlisted, std::vector<std::string>{"Data\\patch-3x.MPQ"});
}

TEST(BakePlan, AnEmptyLayerPlansNothing) {
  // A loose folder with an empty name list adds no items.
  const Plan plan = MakePlan({{"Data\\patch-5.mpq", FileSource::LooseFolder, true, {}}});
  EXPECT_TRUE(plan.items.empty());
  EXPECT_EQ(plan.firstTexture, 0u);
  EXPECT_EQ(plan.products, 0u);
}

}  // namespace
}  // namespace qvt::host::bake
