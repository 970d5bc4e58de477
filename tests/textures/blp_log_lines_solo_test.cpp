// The "modern-blp" transform's log lines word for word, with byte counts worked out from the
// BLP2 layout: 148 header bytes, then the kept levels; a DXT5 level holds 16 bytes per 4 x 4
// block. A process of its own, for the log and the registry's modern-texture set.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry.h"
#include "fixtures/blp_writer.h"
#include "textures/blp_host.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::textures::blp {
namespace {

using fixtures::ByteVec;

TEST(BlpLogLines, Table) {
  // 4096 x 2 BGRA with two levels: 148 + 32768 + 8192 = 41108 bytes. Capped to 2048 it keeps
  // its 2048 x 1 level (512 blocks: 8192 bytes); under a cap of 1024 its slot 2 is empty, so
  // it is not capped and both levels are transcoded (1024 + 512 blocks).
  const ByteVec wide = fixtures::MakeBlp2(fixtures::BgraTexture(4096, 2, 2, 4));
  // 2048 x 4 DXT5 levels of 64, 32 and 16 bytes: 260 bytes; capped to 1024, 148 + 32 + 16.
  fixtures::Blp2Fixture dxt = fixtures::Dxt5Texture(2048, 4, 3);
  dxt.levels = {ByteVec(64, 1), ByteVec(32, 2), ByteVec(16, 3)};
  const ByteVec wideDxt = fixtures::MakeBlp2(dxt);
  // 8 x 4 BGRA with one level: 148 + 128 = 276 bytes; transcoded, 148 + 2 blocks.
  const ByteVec small = fixtures::MakeBlp2(fixtures::BgraTexture(8, 4, 1, 4));

  const struct {
    std::string name;
    bool modern;
    const ByteVec& input;
    std::vector<std::string> lines;
  } cases[] = {
      {"Tileset\\Demo\\Ground.blp", true, wide,
       {"modern-blp: Tileset\\Demo\\Ground.blp capped+BGRA->DXT5 (41108 -> 8340 bytes)"}},
      {"tileset\\demo\\ground_s.BLP", true, wide,
       {"modern-blp: tileset\\demo\\ground_s.BLP BGRA->DXT5 (41108 -> 24724 bytes)"}},
      {"World\\Demo\\Wide.blp", true, wideDxt, {"modern-blp: World\\Demo\\Wide.blp capped to 1024 (260 -> 196 bytes)"}},
      {"World\\Demo\\Plain.blp", false, wideDxt, {}},
      {"World\\Demo\\Small.blp", false, small, {"modern-blp: World\\Demo\\Small.blp BGRA->DXT5 (276 -> 180 bytes)"}},
      {"World\\Demo\\Small.bl", true, small, {}},
  };
  test::wmo::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.modern) host::MarkModernTexture(c.name);
    log.Take();
    ByteVec out;
    EXPECT_EQ(TransformBlp(c.name, c.input, out), !c.lines.empty());
    EXPECT_EQ(log.Take(), c.lines);
  }
}

}  // namespace
}  // namespace qvt::modern::assets::textures::blp
