// The drop-in model provider "modern-m3" on the paths the other tests leave out: the ".m3cfg"
// options "map", "lift" and "ambient" seen in the written model, a model file that cannot be
// read or parsed (declined each time, never remembered), and every log line of the provider,
// word for word, in one table.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/dds_writer.h"
#include "fixtures/m3_writer.h"
#include "formats/byte_reader.h"
#include "formats/m2_layout.h"
#include "log_tail.h"
#include "models/m3_host.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace qvt::modern::assets::m3 {
namespace {

using Bytes = std::vector<uint8_t>;
using common::ByteReader;
namespace h = structure::m2::header;

const Bytes& Sample() {
  static const Bytes file = fixtures::M3SampleFile({});
  return file;
}
std::string SampleText(fixtures::M3SampleOptions options = {}) {
  const Bytes file = fixtures::M3SampleFile(options);
  return std::string(file.begin(), file.end());
}
std::string ScrollingSample() {
  fixtures::M3SampleOptions options;
  options.uvScroll = true;
  return SampleText(options);
}
// 200 bones with 30,000 keys in each track: 40 sequences of it pass the bake's key budget.
std::string HeavySample() {
  fixtures::M3SampleOptions options;
  options.bones = 200;
  options.sequences = 1;
  options.stcs = 1;
  options.keys = 30000;
  return SampleText(options);
}
std::string FortyTimesSeq0() {
  std::string map = "map=";
  for (int i = 0; i < 40; ++i) map += "Seq0:" + std::to_string(i) + ",";
  return map + "\n";
}

class M3HostGolden : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log::SetMinLevel(log::Level::Info);
    log::Open(LogDir().Sub("QuorvantisHost.log").c_str());
  }
  static test::TempDir& LogDir() {
    static test::TempDir* const dir = &test::NewLastingTempDir();
    return *dir;
  }

  // A client folder of its own for each case, with one loose root "patch-1.mpq".
  std::string NewClient(const std::string& name) {
    client_ = dir_.Sub(name);
    root_ = client_ + "/Data/patch-1.mpq";
    return client_;
  }
  // `relative` below the loose root, "/" separated as on disk.
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void Put(const std::string& relative, const Bytes& bytes) const {
    const std::string path = Path(relative);
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] == '/') platform::CreateFolder(path.substr(0, i));
    }
    test::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
  }
  void PutText(const std::string& relative, const std::string& text) const {
    Put(relative, Bytes(text.begin(), text.end()));
  }
  M3Host Host() const {
    return M3Host([root = client_] { return root; }, DefaultWriters());
  }

  test::TempDir dir_;
  std::string client_, root_;
  test::LogTail log_{LogDir().Sub("QuorvantisHost.log"), "modern-m3: "};
};

// The sequences of a written model: (animation id, duration).
std::vector<std::pair<uint16_t, uint32_t>> Sequences(const Bytes& m2) {
  ByteReader r(m2);
  std::vector<std::pair<uint16_t, uint32_t>> seqs;
  for (uint32_t i = 0; i < r.U32At(h::kSequences); ++i) {
    const uint64_t at = r.U32At(h::kSequences + 4) + 64ull * i;
    seqs.emplace_back(r.U16At(at), r.U32At(at + 4));
  }
  return seqs;
}

TEST_F(M3HostGolden, LogLinesWordForWord) {
  struct Request {
    const char* name;
    bool served;
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, contents
    std::vector<Request> requests;
    std::vector<std::string> lines;  // "{root}" stands for the loose root's path
  } cases[] = {
      {"model, skin from the cache, texture",
       {{"creature/foo/foo.m3", SampleText()},
        {"creature/foo/sample.dds", ""},
        {".dds", ""},
        {"../patch-9.mpq", "a file, not a root"},
        {"../extra/readme.txt", "a folder not named patch*.mpq"}},
       {{"Creature\\Foo\\Foo.m2", true},
        {"creature/foo/FOO00.skin", true},
        {"creature\\foo\\sample.blp", true},
        {"creature\\foo\\sample.tga", false},  // textures are ".blp" names
        {".blp", false}},                         // with a name before the extension
       {"modern-m3: 1 loose roots", "modern-m3: drop-in creature\\foo\\foo.m2 <- {root}/creature/foo/foo.m3",
        "modern-m3: creature\\foo\\foo.m2 verts=12 bones=3 seqs=1 emitters=1 ribbons=1",
        "modern-m3: texture creature\\foo\\sample.blp <- {root}/creature/foo/sample.dds"}},
      {"a library that cannot be parsed",
       {{"a/b.m3", SampleText()}, {"a/b.m3a", "not a library"}},
       {{"a\\b.m2", true}},
       {"modern-m3: 1 loose roots", "modern-m3: drop-in a\\b.m2 <- {root}/a/b.m3",
        "modern-m3: anim library unreadable {root}/a/b.m3a", "modern-m3: a\\b.m2 verts=12 bones=3 seqs=1 emitters=1 ribbons=1"}},
      {"a folder named like a model is none", {{"q/r.m3/x.txt", "x"}}, {{"q\\r.m2", false}},
       {"modern-m3: 1 loose roots"}},
      // Keys (0.25, 0.5) at 500 ms and (1.25, 1.0) at 1500 ms: 0.001 and 0.0005 per ms.
      {"UV scroll from the model's own animation", {{"s/s.m3", ScrollingSample()}}, {{"s\\s.m2", true}},
       {"modern-m3: 1 loose roots", "modern-m3: drop-in s\\s.m2 <- {root}/s/s.m3",
        "modern-m3: uv scroll mat0 1.0000,0.5000 /s", "modern-m3: s\\s.m2 verts=12 bones=3 seqs=1 emitters=1 ribbons=1"}},
      {"an animation past the key budget", {{"b/big.m3", HeavySample()}, {"b/big.m3a", HeavySample()},
                                             {"b/big.m3cfg", FortyTimesSeq0()}},
       {{"b\\big.m2", true}},
       {"modern-m3: 1 loose roots", "modern-m3: drop-in b\\big.m2 <- {root}/b/big.m3",
        "WARN: modern-m3: b\\big.m2 animation too large, using a static sequence",
        "modern-m3: b\\big.m2 verts=12 bones=200 seqs=1 emitters=1 ribbons=1"}},
      {"a model that cannot be parsed is tried again",
       {{"a/b.m3", "43DM but not a model"}},
       {{"a\\b.m2", false}, {"a\\b00.skin", false}},
       {"modern-m3: 1 loose roots", "modern-m3: drop-in a\\b.m2 <- {root}/a/b.m3",
        "modern-m3: parse failed {root}/a/b.m3", "modern-m3: parse failed {root}/a/b.m3"}},
      {"the sample's own sequence laid over the static one, mapped sequences",
       {{"a/b.m3", SampleText()},
        {"a/b.m3cfg", "ambient = Seq0\n"},
        {"c/d.m3", SampleText()},
        {"c/d.m3a", SampleText()},
        {"c/d.m3cfg", "map=Seq1:4,Seq0:25\n"}},
       {{"a\\b.m2", true}, {"c\\d.m2", true}},
       {"modern-m3: 1 loose roots", "modern-m3: drop-in a\\b.m2 <- {root}/a/b.m3", "modern-m3: ambient 'Seq0' overlaid",
        "modern-m3: a\\b.m2 verts=12 bones=3 seqs=1 emitters=1 ribbons=1",
        "modern-m3: drop-in c\\d.m2 <- {root}/c/d.m3",
        "modern-m3: c\\d.m2 verts=12 bones=3 seqs=2 emitters=1 ribbons=1"}},
  };
  const Bytes dds = fixtures::MakeDds(fixtures::Dds("DXT1", 8, 8, 1));
  int n = 0;
  for (const auto& c : cases) {
    NewClient("case" + std::to_string(n++));
    for (const auto& [relative, contents] : c.files) {
      Put(relative, relative.ends_with(".dds") ? dds : Bytes(contents.begin(), contents.end()));
    }
    log_.Fresh();
    M3Host host = Host();
    for (const Request& request : c.requests) {
      Bytes out;
      EXPECT_EQ(host.Provide(request.name, out), request.served) << c.what << ": " << request.name;
    }
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      const size_t at = line.find("{root}");
      if (at != std::string::npos) line.replace(at, 6, root_);
      expected.push_back(line);
    }
    EXPECT_EQ(log_.Fresh(), expected) << c.what;
  }
}

TEST_F(M3HostGolden, ModelFilesThatCannotBeReadOrParsedAreTriedAgain) {
  NewClient("retry");
  Put("a/b.m3", Bytes{'4', '3', 'D', 'M'});
  M3Host host = Host();
  Bytes out;
  EXPECT_FALSE(host.Provide("a\\b.m2", out));  // parse failed
  Put("a/b.m3", Sample());
  EXPECT_TRUE(host.Provide("a\\b.m2", out));

  NewClient("unreadable");
  Put("x/y.m3", Sample());
  M3Host gone = Host();
  ASSERT_TRUE(gone.Exists("x\\y.m2"));  // resolved while the file is there
  ASSERT_EQ(std::remove(Path("x/y.m3").c_str()), 0);
  log_.Fresh();
  EXPECT_FALSE(gone.Provide("x\\y00.skin", out));
  EXPECT_EQ(log_.Fresh(), std::vector<std::string>{"modern-m3: cannot read " + Path("x/y.m3")});
  Put("x/y.m3", Sample());
  EXPECT_TRUE(gone.Provide("x\\y00.skin", out));
  EXPECT_EQ(ByteReader(out).U32At(0), common::ForwardTag("SKIN"));
}

TEST_F(M3HostGolden, OptionsReachTheWrittenModel) {
  NewClient("options");
  for (const char* stem : {"plain", "lifted", "mapped", "ambient"}) {
    Put(std::string("m/") + stem + ".m3", Sample());
  }
  Put("m/mapped.m3a", Sample());
  PutText("m/mapped.m3cfg", "map=Seq1:4,Seq0:25\n");
  PutText("m/lifted.m3cfg", "lift=2.5\n");
  PutText("m/ambient.m3cfg", "ambient=Seq0\n");
  M3Host host = Host();
  Bytes plain, lifted, mapped, ambient;
  ASSERT_TRUE(host.Provide("m\\plain.m2", plain));
  ASSERT_TRUE(host.Provide("m\\lifted.m2", lifted));
  ASSERT_TRUE(host.Provide("m\\mapped.m2", mapped));
  ASSERT_TRUE(host.Provide("m\\ambient.m2", ambient));

  // The model's name in the header: the file name without folder and extension.
  ByteReader named(plain);
  EXPECT_EQ(named.U32At(h::kName), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data() + named.U32At(h::kName + 4)), 6),
            std::string("plain", 6));

  // "map": the two named library sequences (each 3 keys 100 ms apart), not the static one.
  EXPECT_EQ(Sequences(plain), (std::vector<std::pair<uint16_t, uint32_t>>{{0, 1000}}));
  EXPECT_EQ(Sequences(mapped), (std::vector<std::pair<uint16_t, uint32_t>>{{4, 300}, {25, 300}}));

  // "lift" and the import frame: the sample's vertex i lies at (i, 0.5 (i mod 7), 1) in the
  // M3 file, and a point (x, y, z) becomes (-y, x, z + lift).
  for (const auto& [image, lift] : {std::pair{&plain, 0.0f}, std::pair{&lifted, 2.5f}}) {
    ByteReader v(*image);
    ASSERT_EQ(v.U32At(h::kVertices), 12u);
    for (uint32_t i = 0; i < 12; ++i) {
      const uint64_t at = v.U32At(h::kVertices + 4) + 48ull * i;
      EXPECT_EQ(v.F32At(at), -0.5f * static_cast<float>(i % 7)) << i;
      EXPECT_EQ(v.F32At(at + 4), static_cast<float>(i)) << i;
      EXPECT_EQ(v.F32At(at + 8), 1.0f + lift) << i;
    }
  }

  // "ambient": the static sequence gets the keys of the model's own sequence Seq0: every
  // bone's translation is interpolated, with one key list for the one sequence.
  ByteReader plainBones(plain), ambientBones(ambient);
  ASSERT_EQ(ambientBones.U32At(h::kBones), 3u);
  for (uint32_t b = 0; b < 3; ++b) {
    const uint64_t a = ambientBones.U32At(h::kBones + 4) + 88ull * b + 16;
    const uint64_t q = plainBones.U32At(h::kBones + 4) + 88ull * b + 16;
    EXPECT_EQ(ambientBones.U16At(a), 1) << b;
    EXPECT_EQ(ambientBones.U32At(a + 4), 1u) << b;
    EXPECT_EQ(plainBones.U32At(q + 4), 0u) << b;
  }
}

}  // namespace
}  // namespace qvt::modern::assets::m3
