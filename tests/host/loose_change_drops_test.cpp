/*
 * Tests ProductsBuiltFrom, which maps changed loose file names to the set of names to drop: each
 * name itself plus what is built from it. A tex0 or obj0 piece adds the root .adt, a tile's tex0
 * also adds the map's .wdt, and a .skel adds its .m2. Other files stand only for themselves.
 */
#include "host/loose_change_drops.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qvt::host {
namespace {

using Names = std::set<std::string>;

TEST(LooseChangeDrops, AChangedFileDropsItselfAndWhatIsBuiltFromIt) {
  const struct {
    const char* changed;
    Names products;
  } cases[] = {
      {"text\\note.txt", {"text\\note.txt"}},
      {"world\\maps\\test\\test_32_48_tex0.adt",
       {"world\\maps\\test\\test_32_48_tex0.adt", "world\\maps\\test\\test_32_48.adt",
        "world\\maps\\test\\test.wdt"}},
      {"world\\maps\\test\\test_32_48_obj0.adt",
       {"world\\maps\\test\\test_32_48_obj0.adt", "world\\maps\\test\\test_32_48.adt"}},
      // Files the merge does not read stand for themselves only.
      {"world\\maps\\test\\test_32_48_obj1.adt", {"world\\maps\\test\\test_32_48_obj1.adt"}},
      {"world\\maps\\test\\test_32_48_lod.adt", {"world\\maps\\test\\test_32_48_lod.adt"}},
      // Not a tile name: the root still follows, no map does.
      {"x_tex0.adt", {"x_tex0.adt", "x.adt"}},
      {"creature\\demo\\demo.skel", {"creature\\demo\\demo.skel", "creature\\demo\\demo.m2"}},
      {"creature\\demo\\demo.m2", {"creature\\demo\\demo.m2"}},
      {"creature\\demo\\demo00.skin", {"creature\\demo\\demo00.skin"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProductsBuiltFrom({c.changed}), c.products) << c.changed;
  }
  // Several changed files give the union of what each gives on its own.
  EXPECT_EQ(ProductsBuiltFrom({"a.skel", "b_obj0.adt"}),
            (Names{"a.skel", "a.m2", "b_obj0.adt", "b.adt"}));
}

}  // namespace
}  // namespace qvt::host
