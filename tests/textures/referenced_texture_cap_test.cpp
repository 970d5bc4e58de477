// A texture that a modern model or world object names by FileDataID is capped to 1024 when
// the built executable provides it after that model or object in the same run; provided on
// its own, the same texture keeps its full size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/db2_sample_tables.h"
#include "fixtures/blp_writer.h"
#include "fixtures/client_folder.h"
#include "fixtures/db2_writer.h"
#include "fixtures/m2_builder.h"
#include "fixtures/wmo_builder.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "textures/blp2_header.h"
#include "textures/blp_test_util.h"
#include "textures/blp_transcode.h"

namespace qvt::test {
namespace {

namespace blp = modern::assets::textures::blp;

constexpr uint32_t kTextureId = 100;
constexpr const char* kTexturePath = "Creature\\Foo\\FooSkin.blp";

ByteVec Bytes(const std::string& text) { return ByteVec(text.begin(), text.end()); }

ByteVec Md21NamingTheTexture() {
  fixtures::ModernModelSpec spec;
  spec.textures = 1;
  return fixtures::BuildMd21(fixtures::BuildModernImage(spec), {kTextureId});
}

ByteVec WmoRootNamingTheTexture() {
  using namespace fixtures::wmo;
  return Root({{"MOHD", RootHeader(64, 0x08)},
               {"MOMT", Materials({{.shader = 6, .texture1 = kTextureId, .texture2 = kTextureId}})}});
}

struct Referrer {
  const char* what;
  const char* path;
  ByteVec bytes;
};

// The client: the referrer and a 2048 x 4 BGRA texture in an archive, the texture's
// FileDataID in the client's path table under another spelling.
void WriteClient(const TempDir& dir, const Referrer& referrer, const ByteVec& texture) {
  fixtures::ClientFolder client(dir.Sub("client"));
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{referrer.path, AsText(referrer.bytes)}, {kTexturePath, AsText(texture)}}));
  const auto table = db2::PathTable(db2::PathLayout::IdList, {{kTextureId, "creature\\foo\\fooskin.blp"}});
  ASSERT_TRUE(client.AddLooseFile("patch-9.mpq", "DBFilesClient\\TextureFilePath.db2",
                                  AsText(fixtures::db2::WriteDb2(table, fixtures::db2::Layout::WDC3))));
  ASSERT_TRUE(platform::CreateFolder(dir.Sub("work")));
}

struct ProvideRun {
  RunResult result;
  ByteVec texture;                     // work/texture.blp
  std::vector<std::string> blpLines;  // the "modern-blp: " lines of this run
};

// Runs the executable with `--provide path --out name` per pair; the texture goes to
// "texture.blp". The log is removed first so only this run's lines are read.
ProvideRun Provide(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& provides) {
  const std::string logPath = dir.Sub("client/Data/QuorvantisHost.log");
  std::remove(logPath.c_str());
  RunOptions options;
  options.workDir = dir.Sub("work");
  options.args = {"--data", dir.Sub("client/Data")};
  for (const auto& [path, out] : provides) options.args.insert(options.args.end(), {"--provide", path, "--out", out});
  ProvideRun run;
  run.result = test::Run(options);
  run.texture = Bytes(ReadFileText(dir.Sub("work/texture.blp")));
  const auto log = LogMessages(ReadFileText(logPath));
  std::copy_if(log.begin(), log.end(), std::back_inserter(run.blpLines),
               [](const std::string& line) { return line.rfind("modern-blp: ", 0) == 0; });
  return run;
}

std::string Line(const std::string& kind, const ByteVec& input, const ByteVec& output) {
  return "modern-blp: " + std::string(kTexturePath) + " " + kind + " (" + std::to_string(input.size()) + " -> " +
         std::to_string(output.size()) + " bytes)";
}

TEST(ReferencedTextureCap, ATextureNamedByAModernModelOrRootIsCappedOnlyAfterIt) {
  const ByteVec texture = fixtures::MakeBlp2(fixtures::BgraTexture(2048, 4, 12, 4));
  ByteVec cappedSource, capped, full;
  ASSERT_TRUE(blp::CapBlpMips(texture, cappedSource, 1024));
  ASSERT_TRUE(blp::TranscodeBlp(cappedSource, capped));
  ASSERT_TRUE(blp::TranscodeBlp(texture, full));

  const Referrer referrers[] = {
      {"MD21 model", "Creature\\Foo\\Foo.m2", Md21NamingTheTexture()},
      {"WMO root", "World\\wmo\\Keep.wmo", WmoRootNamingTheTexture()},
  };
  for (const Referrer& referrer : referrers) {
    SCOPED_TRACE(referrer.what);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(WriteClient(dir, referrer, texture));

    const ProvideRun after = Provide(dir, {{referrer.path, "referrer"}, {kTexturePath, "texture.blp"}});
    ASSERT_EQ(after.result.status, 0) << after.result.err;
    EXPECT_EQ(HeaderOf(after.texture).width, 1024u);
    EXPECT_EQ(HeaderOf(after.texture).height, 2u);
    EXPECT_EQ(after.texture, capped);
    EXPECT_EQ(after.blpLines, std::vector<std::string>{Line("capped+BGRA->DXT5", texture, capped)});

    const ProvideRun alone = Provide(dir, {{kTexturePath, "texture.blp"}});
    ASSERT_EQ(alone.result.status, 0) << alone.result.err;
    EXPECT_EQ(HeaderOf(alone.texture).width, 2048u);
    EXPECT_EQ(HeaderOf(alone.texture).height, 4u);
    EXPECT_EQ(alone.texture, full);
    EXPECT_EQ(alone.blpLines, std::vector<std::string>{Line("BGRA->DXT5", texture, full)});
  }
}

}  // namespace
}  // namespace qvt::test
