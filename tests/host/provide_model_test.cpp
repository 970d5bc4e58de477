// A modern model through provide mode and the built executable: an MD21 file in an extra
// patch archive, its ".skel" sibling in a loose patch folder under another spelling.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/m2_sample.h"
#include "fixtures/m2_validator.h"
#include "formats/m2_layout.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

TEST(ProvideModel, Md21WithItsSkeletonBecomesALegacyImage) {
  TempDir dir;
  const fixtures::SampleCreature sample = fixtures::BuildSampleCreature();
  fixtures::ClientFolder client(dir.Sub("client"));
  // The MD21 model lies in an extra patch archive, and its sibling below lies in a loose folder.
  // Serving both means looking through both kinds of place.
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ",
                                {{"Creature\\Foo\\Foo.m2", std::string(sample.md21.begin(), sample.md21.end())}}));
  // The skeleton's path differs only in case from the model's, "creature\foo\FOO.skel" against
  // "Creature\Foo\Foo.m2", so the sibling lookup must ignore case.
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "creature\\foo\\FOO.skel",
                                  std::string(sample.skel.begin(), sample.skel.end())));
  ASSERT_TRUE(platform::CreateFolder(dir.Sub("work")));

  RunOptions options;
  options.workDir = dir.Sub("work");
  options.args = {"--data", dir.Sub("client/Data"), "--provide", "Creature\\Foo\\Foo.m2", "--out", "foo.m2"};
  const RunResult r = test::Run(options);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string text = ReadFileText(dir.Sub("work/foo.m2"));
  const std::vector<uint8_t> image(text.begin(), text.end());
  // This makes sure the image is long enough for the reads at fixed offsets below.
  ASSERT_GE(image.size(), 312u);
  EXPECT_EQ(structure::m2::LoadU32LE(image.data() + 4), 0x40000108u);
  // The bone count in the written header must be 1, as in the sample.
  EXPECT_EQ(structure::m2::LoadU32LE(image.data() + structure::m2::header::kBones), 1u);
  const auto report = fixtures::m2::ValidateImage(image);
  EXPECT_TRUE(report.Ok()) << report.Text();

  const auto log = LogMessages(ReadFileText(dir.Sub("client/Data/QuorvantisHost.log")));
  // The merge message gives a size two bytes smaller than the written image; the test takes this
  // number from the file on disk.
  const std::string merged = "modern-m2 skel: merged (md20 now " + std::to_string(image.size() - 2) + " bytes)";
  EXPECT_NE(std::find(log.begin(), log.end(), merged), log.end());
}

}  // namespace
}  // namespace qvt::test
