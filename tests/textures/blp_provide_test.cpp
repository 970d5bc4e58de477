// "modern-blp" through the built executable in provide mode: a BGRA texture of the client
// arrives as DXT5, with its log line; a texture that is already DXT passes through.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/blp_writer.h"
#include "fixtures/client_folder.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "textures/blp_transcode.h"

namespace qvt::test {
namespace {

// Runs the built executable in provide mode against a client folder that holds a BGRA texture
// inside an archive and a DXT texture as a loose file in a patch folder. It then checks the two
// written files, standard output and the host log. The expected bytes of the converted texture
// come from calling TranscodeBlp on the same input, so the provided output must equal that
// transcoder's result. The already-DXT texture must come out equal to its input byte for byte.
TEST(BlpProvide, ABgraTextureIsWrittenAsDxt5) {
  TempDir dir;
  const std::vector<uint8_t> bgra = fixtures::MakeBlp2(fixtures::BgraTexture(64, 32, 7, 4));
  const std::vector<uint8_t> dxt = fixtures::MakeBlp2(fixtures::Dxt5Texture(64, 32, 7));
  fixtures::ClientFolder client(dir.Sub("client"));
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"Textures\\Stone.blp", AsText(bgra)}}));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Textures\\Ready.BLP", AsText(dxt)));
  ASSERT_TRUE(platform::CreateFolder(dir.Sub("work")));

  RunOptions options;
  options.workDir = dir.Sub("work");
  // Two --provide/--out pairs run in one invocation, and the standard output lines are checked in
  // this same order.
  options.args = {"--data", dir.Sub("client/Data"), "--provide", "Textures\\Stone.blp", "--out", "stone.blp",
                  "--provide", "Textures\\Ready.BLP", "--out", "ready.blp"};
  const RunResult r = test::Run(options);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<uint8_t> expected;
  ASSERT_TRUE(modern::assets::textures::blp::TranscodeBlp(bgra, expected));
  EXPECT_EQ(ReadFileText(dir.Sub("work/stone.blp")), AsText(expected));
  EXPECT_EQ(ReadFileText(dir.Sub("work/ready.blp")), AsText(dxt));
  EXPECT_EQ(r.out, "OK " + std::to_string(expected.size()) + " bytes -> stone.blp\nOK " +
                       std::to_string(dxt.size()) + " bytes -> ready.blp\n");
  const auto log = LogMessages(ReadFileText(dir.Sub("client/Data/QuorvantisHost.log")));
  std::vector<std::string> lines;
  std::copy_if(log.begin(), log.end(), std::back_inserter(lines),
               [](const std::string& line) { return line.rfind("modern-blp: ", 0) == 0; });
  // Only one line is expected: the texture that is already DXT writes nothing under this prefix.
  EXPECT_EQ(lines, std::vector<std::string>{"modern-blp: Textures\\Stone.blp BGRA->DXT5 (" +
                                            std::to_string(bgra.size()) + " -> " +
                                            std::to_string(expected.size()) + " bytes)"});
}

}  // namespace
}  // namespace qvt::test
