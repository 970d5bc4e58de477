/*
 * Checks ParseOptions, which fills a ModelSource from key = value lines, and the name helpers
 * NormalizePath, SkinName and Trim.
 */
#include "models/m3_options.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qvt::modern::assets::m3 {
namespace {

TEST(ParseOptions, LinesKeysAndNumbers) {
  ModelSource s;
  // Spaces and \r are trimmed, # lines are skipped, the later lift wins, parcolor=128 sets only
  // the first component, and ribmesh = no leaves ribmesh on.
  ParseOptions("# c\nlift = 1.5\nparcolor=128\n  ribmesh = no  \r\nlift=2\n", s);
  EXPECT_EQ(s.lift, 2.0f);
  EXPECT_EQ(s.parcolor, (std::array<float, 3>{128, 255, 255}));
  EXPECT_TRUE(s.ribmesh);

  ModelSource t;
  // ribmesh=0 turns it off; extra parcolor values, keys in the wrong case, unknown keys, lines
  // starting with ; and lines without = are all ignored, and 45x reads as 45.
  ParseOptions("ribmesh=0\nparcolor = 10, 20,30,40\nLift=2\nunknown=1\n;lift=9\nno equals\n"
               "map = Stand:0 \ntex=Textures\\\nambient=Idle\nribtilt=45x\nm3a=/x/y.m3a",
               t);
  EXPECT_FALSE(t.ribmesh);
  EXPECT_EQ(t.parcolor, (std::array<float, 3>{10, 20, 30}));
  EXPECT_EQ(t.lift, 0.0f);  // keys are case-sensitive
  EXPECT_EQ(t.map, "Stand:0");
  EXPECT_EQ(t.tex, "Textures\\");
  EXPECT_EQ(t.ambient, "Idle");
  EXPECT_EQ(t.ribtilt, 45.0f);
  EXPECT_EQ(t.m3a, "/x/y.m3a");
}

TEST(ParseOptions, UnreadableNumbersThrow) {
  ModelSource s;
  EXPECT_THROW(ParseOptions("lift=abc", s), std::invalid_argument);
  // 1e39 is beyond the float range.
  EXPECT_THROW(ParseOptions("lift=1e39", s), std::out_of_range);
  EXPECT_THROW(ParseOptions("parcolor=1,,3", s), std::invalid_argument);
  EXPECT_THROW(ParseOptions("riblen=", s), std::invalid_argument);
}

TEST(Names, NormalizeAndSkin) {
  EXPECT_EQ(NormalizePath("CREATURE/Foo/Foo.M2"), "creature\\foo\\foo.m2");
  EXPECT_EQ(SkinName("creature\\x\\x.m2"), "creature\\x\\x00.skin");
  EXPECT_EQ(Trim(" \t\v\f\r\nx y \n"), "x y");
}

}  // namespace
}  // namespace qvt::modern::assets::m3
