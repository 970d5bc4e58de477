// The "modern-blp" transform with its log lines: a process of its own, for the log file and
// the registry's modern-texture set.

#include "textures/blp_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blp_test_util.h"
#include "core/log.h"
#include "core/registry.h"
#include "fixtures/blp_writer.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "textures/blp2_header.h"
#include "textures/blp_transcode.h"

namespace qvt::modern::assets::textures::blp {
namespace {

using fixtures::ByteVec;

// 4096 x 4 pixels: capped to 2048 it measures 2048 x 2, capped to 1024, 1024 x 1.
ByteVec WideBgra() { return fixtures::MakeBlp2(fixtures::BgraTexture(4096, 4, 13, 4)); }
ByteVec WideDxt() { return fixtures::MakeBlp2(fixtures::Dxt5Texture(4096, 4, 13)); }
// 2048 x 1 with every slot on level 0's bytes: capping would copy them once per slot, so the
// texture is handled as one that needs no cap.
ByteVec SharedSlots(fixtures::Blp2Fixture fixture) {
  for (unsigned slot = 1; slot < 16; ++slot) {
    fixture.offsetFields[slot] = kBlp2HeaderSize;
    fixture.sizeFields[slot] = static_cast<uint32_t>(fixture.levels[0].size());
  }
  return fixtures::MakeBlp2(fixture);
}

struct HostCase {
  std::string name;
  bool modern;
  ByteVec input;
  bool claimed;
  uint32_t width = 0;        // of the output
  std::string lineMiddle;    // between "modern-blp: <name> " and " (<in> -> <out> bytes)"
};

TEST(TransformBlp, NamesCapsAndLogLines) {
  test::TempDir dir;
  const std::string logPath = dir.Sub("QuorvantisHost.log");
  log::SetMinLevel(log::Level::Info);
  log::Open(logPath.c_str());

  const std::vector<HostCase> cases = {
      {"Tileset\\x.blp", true, WideBgra(), true, 2048, "capped+BGRA->DXT5"},
      {"TILESET/y.BLP", true, WideBgra(), true, 2048, "capped+BGRA->DXT5"},
      {"tileset\\x_s.blp", true, WideBgra(), true, 1024, "capped+BGRA->DXT5"},
      {"TileSet\\x_H.BLP", true, WideBgra(), true, 1024, "capped+BGRA->DXT5"},
      {"tilesetX\\x.blp", true, WideBgra(), true, 1024, "capped+BGRA->DXT5"},
      {"World\\big.blp", false, WideBgra(), true, 4096, "BGRA->DXT5"},
      {"World\\dxt.blp", true, WideDxt(), true, 1024, "capped to 1024"},
      {"Tileset\\dxt.blp", true, WideDxt(), true, 2048, "capped to 2048"},
      {"World\\plain-dxt.blp", false, WideDxt(), false, 0, ""},
      {"World\\shared.blp", true, SharedSlots(fixtures::BgraTexture(2048, 1, 1, 4)), true, 2048, "BGRA->DXT5"},
      {"World\\shared-dxt.blp", true, SharedSlots(fixtures::Dxt5Texture(2048, 1, 1)), false, 0, ""},
      {"World\\x.bl", true, WideBgra(), false, 0, ""},
      {"blp", true, WideBgra(), false, 0, ""},
      {"World\\x.blp", true, ByteVec{'B', 'L', 'P', '2'}, false, 0, ""},
  };
  std::vector<std::string> expectedLines;
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.modern) host::MarkModernTexture(c.name);
    ByteVec out = {7};
    ASSERT_EQ(TransformBlp(c.name, c.input, out), c.claimed);
    if (!c.claimed) {
      EXPECT_EQ(out, ByteVec{7});
      continue;
    }
    EXPECT_EQ(test::HeaderOf(out).width, c.width);
    // The output is the transcoder's (or the cap's) result for the capped source.
    ByteVec source = c.input, expected;
    if (c.lineMiddle.starts_with("capped")) {
      ASSERT_TRUE(CapBlpMips(c.input, source, c.width));
    }
    if (!TranscodeBlp(source, expected)) expected = source;
    EXPECT_EQ(out, expected);
    expectedLines.push_back("modern-blp: " + c.name + " " + c.lineMiddle + " (" + std::to_string(c.input.size()) +
                            " -> " + std::to_string(out.size()) + " bytes)");
  }
  core::log::Flush();
  std::vector<std::string> lines;
  for (const std::string& line : test::LogMessages(test::ReadFileText(logPath))) {
    if (line.rfind("modern-blp: ", 0) == 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, expectedLines);
}

TEST(TransformBlp, TextureCapFollowsTheName) {
  EXPECT_EQ(TextureCap("tileset\\a.blp"), 2048u);
  EXPECT_EQ(TextureCap("TILESET/a.blp"), 2048u);
  EXPECT_EQ(TextureCap("tileset\\"), 2048u);
  EXPECT_EQ(TextureCap("tileset"), 1024u);
  EXPECT_EQ(TextureCap("tileset\\a_h.blp"), 1024u);
  EXPECT_EQ(TextureCap("tileset\\a_S.BLP"), 1024u);
  EXPECT_EQ(TextureCap("xtileset\\a.blp"), 1024u);
}

}  // namespace
}  // namespace qvt::modern::assets::textures::blp
