// The drop-in model provider on temporary client folders: a process of its own, for the
// log file the tests read back.

#include "models/m3_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "fixtures/dds_writer.h"
#include "fixtures/m3_writer.h"
#include "formats/byte_reader.h"
#include "models/m2_build.h"
#include "models/m2_skin.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "textures/dds_to_blp.h"

namespace qvt::modern::assets::m3 {
namespace {

using Bytes = std::vector<uint8_t>;

// A model of one vertex whose material `uvAnim` 77 scrolls by (1, 0.5) over 1000 ms, with a
// ribbon on that material when `ribbon` is set (meshed as a strip when the options say so).
Bytes ScrollingModel() {
  using namespace fixtures;
  M3FileBuilder f;
  M3Root root;
  M3Vertex v;
  // The vertex bytes and the root's vertexFlags use the same flags, so the record is read with the
  // layout it was written in.
  const uint32_t flags = 0x200;
  const ByteVec vertex = v.Bytes(flags);
  root.vertexFlags = flags;
  root.vertexData = f.add("U8__", vertex, static_cast<uint32_t>(vertex.size()));
  M3Division d;
  // Three indices all naming vertex 0: one triangle over the single vertex.
  d.faces = f.add("U16_", U16Array({0, 0, 0}), 3);
  M3Region region;
  // The region covers that one vertex and its three indices.
  region.vertexCount = 1;
  region.indexCount = 3;
  d.regions = f.add("REGN", region.Bytes(), 1);
  d.batches = f.add("BAT_", M3Batch{0, 0}.Bytes(), 1);
  root.divisions = f.add("DIV_", d.Bytes(), 1);
  M3Layer layer;
  layer.bitmap = f.addText("Scroll.dds");
  layer.uvAnim = 77;
  M3Material material;
  material.layers[0] = f.add("LAYR", layer.Bytes(), 1);
  root.materials = f.add("MAT_", material.Bytes(), 1);
  root.materialMap = f.add("MATM", M3MapEntry{1, 0}.Bytes(), 1);
  M3Bone bone;
  bone.name = f.addText("Root");
  root.bones = f.add("BONE", bone.Bytes(), 1);
  // One identity inverse bind for the single bone.
  root.inverseBinds = f.add("IREF", M3Matrix(M3Identity()), 1);
  root.ribbons = f.add("RIB_", M3Ribbon{0, 0, 2.0f, 1.0f}.Bytes(), 1, 9);
  // Frames at 0 and 1000 ms with keys (0, 0) and (1, 0.5) give a scroll of 1 and 0.5 per second,
  // which the host logs as "1.0000,0.5000 /s".
  const M3Ref frames = f.add("I32_", U32Array({0, 1000}), 2);
  const M3Ref keys = f.add("VEC2", F32Array({0, 0, 1, 0.5f}), 2);
  M3Stc stc;
  // Animation id 77 is the same value as layer.uvAnim, which ties this STC track to the layer's UV
  // animation.
  stc.animIds = f.add("U32_", U32Array({77}), 1);
  stc.animRefs = f.add("U32_", U32Array({1u << 16}), 1);
  // Two frames and two keys, pointing at the frame and key records by their index in the file.
  stc.keyBlocks[1] = f.add("SD2V", M3KeyBlock{2, frames.index, 2, keys.index}.Bytes(), 1);
  root.stcs = f.add("STC_", stc.Bytes(), 1);
  // The root is added last and its index is handed to finish.
  const M3Ref r = f.add("MODL", root.Bytes(), 1, 23);
  return f.finish(r.index);
}

class M3HostTest : public ::testing::Test {
 protected:
  // The log is opened once per suite at Info level, so the provider's info lines reach the file
  // that NewLines reads.
  static void SetUpTestSuite() {
    log::SetMinLevel(log::Level::Info);
    log::Open(LogDir().Sub("QuorvantisHost.log").c_str());
  }
  static test::TempDir& LogDir() {
    // A static pointer to a lasting temp dir keeps the log folder alive across every test in the
    // suite, while dir_ is fresh for each test.
    static test::TempDir* dir = &test::NewLastingTempDir();
    return *dir;
  }
  // Log lines starting "modern-m3: " written since the last call.
  std::vector<std::string> NewLines() {
    // Flushing first makes sure lines written just before this call are on disk before the file is
    // read.
    core::log::Flush();
    std::vector<std::string> all, fresh;
    for (const auto& line : test::LogMessages(test::ReadFileText(LogDir().Sub("QuorvantisHost.log")))) {
      if (line.find("modern-m3: ") != std::string::npos) all.push_back(line);
    }
    // seen_ lines were already returned, and std::min keeps the start inside the list if fewer
    // matching lines are found now.
    fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  void Put(const std::string& relative, const Bytes& bytes) {
    const std::string path = dir_.Sub(relative);
    // Each '/' in the path marks a parent folder, created in order from the outermost. Starting at
    // index 1 skips a leading '/'.
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] == '/') platform::CreateFolder(path.substr(0, i));
    }
    test::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
  }
  void PutText(const std::string& relative, const std::string& text) { Put(relative, Bytes(text.begin(), text.end())); }
  M3Host Host(M3Writers writers = DefaultWriters()) {
    return M3Host([root = dir_.path()] { return root; }, std::move(writers));
  }
  static size_t Count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  test::TempDir dir_;
  // seen_ starts at 0 in each test, so the first NewLines call also returns lines earlier tests
  // wrote. That is why tests call it once before building a host.
  size_t seen_ = 0;
};

TEST_F(M3HostTest, ServesAModelAndItsSkinFromOneConversion) {
  const Bytes m3 = fixtures::M3SampleFile({});
  // Folder, file and extension cases differ from the request names below, so lookups are expected
  // to ignore case and accept both '/' and '\' separators.
  Put("Data/Patch-Z.MPQ/Creature/Foo/Foo.m3", m3);
  PutText("Data/Patch-Z.MPQ/Creature/Foo/foo.m3cfg", "lift=2\nmap=Seq1:4\n");
  Put("Data/Patch-Z.MPQ/Creature/Foo/FOO.m3a", m3);
  NewLines();
  M3Host host = Host();
  // The skin is reported present before any conversion has run.
  EXPECT_TRUE(host.Exists("creature\\foo\\FOO00.skin"));
  Bytes m2;
  ASSERT_TRUE(host.Provide("CREATURE/Foo/Foo.M2", m2));
  Bytes skin;
  ASSERT_TRUE(host.Provide("creature\\foo\\foo00.skin", skin));
  common::ByteReader r(m2);
  EXPECT_EQ(r.U32At(0), common::ForwardTag("MD20"));
  EXPECT_EQ(r.U32At(0x1C), 1u);  // one baked sequence from the map
  EXPECT_EQ(common::ByteReader(skin).U32At(0), common::ForwardTag("SKIN"));
  const auto lines = NewLines();
  // Each line appears once, so the model and its skin came from a single conversion.
  EXPECT_EQ(Count(lines, "modern-m3: 1 loose roots"), 1u);
  EXPECT_EQ(Count(lines, "modern-m3: drop-in creature\\foo\\foo.m2 <- "), 1u);
  EXPECT_EQ(Count(lines, "modern-m3: creature\\foo\\foo.m2 verts=12 bones=3 seqs=1 emitters=1 ribbons=1"), 1u);

  // A name with no ".m3" is remembered: a file added later is not seen.
  Bytes out;
  // A miss is remembered: the file added next is not picked up by this host.
  EXPECT_FALSE(host.Provide("creature\\bar\\bar.m2", out));
  Put("Data/Patch-Z.MPQ/creature/bar/bar.m3", m3);
  EXPECT_FALSE(host.Provide("creature\\bar\\bar.m2", out));
  EXPECT_FALSE(host.Exists("creature\\bar\\bar00.skin"));
}

TEST_F(M3HostTest, UnreadableLibraryGivesOneStaticSequence) {
  Put("Data/patch.mpq/a/b.m3", fixtures::M3SampleFile({}));
  PutText("Data/patch.mpq/a/b.m3a", "not an m3");
  NewLines();
  M3Host host = Host();
  Bytes m2;
  ASSERT_TRUE(host.Provide("a\\b.m2", m2));
  // A library that cannot be parsed still yields a model with one sequence, whose duration at
  // record offset 4 is 1000 ms.
  EXPECT_EQ(common::ByteReader(m2).U32At(0x1C), 1u);
  EXPECT_EQ(common::ByteReader(m2).U32At(common::ByteReader(m2).U32At(0x20) + 4), 1000u);
  EXPECT_EQ(Count(NewLines(), "modern-m3: anim library unreadable "), 1u);
}

TEST_F(M3HostTest, RootsAreFoldersNamedPatchDotMpq) {
  NewLines();
  {
    // With no Data folder there are no roots. The two Exists calls produce a single "0 loose
    // roots" line, so the scan runs once per host.
    M3Host host = Host();  // no Data folder at all
    EXPECT_FALSE(host.Exists("a\\b.m2"));
    EXPECT_FALSE(host.Exists("a\\c.m2"));  // scanned once
  }
  EXPECT_EQ(NewLines(), std::vector<std::string>{"modern-m3: 0 loose roots"});
  // A plain file named like a root and a folder not named patch*.mpq are both ignored, so only
  // patch-1.MPQ counts and a/c.m3 stays unseen.
  PutText("Data/patch-9.mpq", "a file, not a folder");
  Put("Data/patch-1.MPQ/a/b.m3", fixtures::M3SampleFile({}));
  Put("Data/other/a/c.m3", fixtures::M3SampleFile({}));
  M3Host host = Host();
  EXPECT_TRUE(host.Exists("A/B.M2"));
  EXPECT_FALSE(host.Exists("a\\c.m2"));
  EXPECT_EQ(Count(NewLines(), "modern-m3: 1 loose roots"), 1u);
  // Unlike a missing model, a missing texture is not remembered: once the .dds appears, the same
  // host finds it.
  EXPECT_FALSE(host.Exists("a\\b.blp"));
  Put("Data/patch-1.MPQ/a/b.dds", fixtures::MakeDds(fixtures::Dds("DXT5", 8, 8, 1)));
  EXPECT_TRUE(host.Exists("a\\b.blp"));
}

TEST_F(M3HostTest, UnsafeNamesAreRefusedByBothHooks) {
  Put("Data/patch-1.mpq/x.m3", fixtures::M3SampleFile({}));
  // Bait outside the loose root that a joined ".." would reach.
  Put("Data/x.dds", fixtures::MakeDds(fixtures::Dds("DXT5", 8, 8, 1)));
  Put("x.dds", fixtures::MakeDds(fixtures::Dds("DXT5", 8, 8, 1)));
  M3Host host = Host();
  for (const char* name : {"..\\x.blp", "..\\..\\x.blp", "c:\\x.m2", "creature\\..\\..\\x.m2", "..\\x.m2"}) {
    Bytes out;
    EXPECT_FALSE(host.Exists(name)) << name;
    EXPECT_FALSE(host.Provide(name, out)) << name;
  }
  // The same model is found under a plain name, so the refusals above come from the names
  // themselves.
  EXPECT_TRUE(host.Exists("x.m2"));
}

TEST_F(M3HostTest, TexturesFromTheFirstRootHoldingThemAndTheModelFlag) {
  const Bytes dxt1 = fixtures::MakeDds(fixtures::Dds("DXT1", 8, 8, 1));
  Put("Data/patch-a.mpq/creature/foo/foo.m3", fixtures::M3SampleFile({}));
  // The model and its texture sit in different roots, so texture lookup is expected to search
  // every root and not only the model's.
  Put("Data/patch-b.mpq/creature/foo/Sample.DDS", dxt1);
  M3Host host = Host();
  // Before its model is built the emitter texture converts without the flag...
  Bytes early;
  {
    // A second host that has not built the model converts the texture without the flag.
    M3Host fresh = Host();
    ASSERT_TRUE(fresh.Provide("creature\\foo\\sample.blp", early));
  }
  Bytes plain, flagged;
  // Direct DdsToBlp calls with the flag off and on give the two reference outputs.
  ASSERT_TRUE(textures::dds::DdsToBlp(dxt1.data(), dxt1.size(), plain, false));
  ASSERT_TRUE(textures::dds::DdsToBlp(dxt1.data(), dxt1.size(), flagged, true));
  EXPECT_EQ(early, plain);
  // ...and with it once the model listed it as an emitter texture.
  Bytes m2, tex;
  // Once this host has built the model, which lists sample as an emitter texture, the texture
  // comes back flagged.
  ASSERT_TRUE(host.Provide("creature\\foo\\foo.m2", m2));
  ASSERT_TRUE(host.Provide("creature\\foo\\sample.blp", tex));
  EXPECT_EQ(tex, flagged);

  // A conversion that fails declines and is tried again later.
  PutText("Data/patch-b.mpq/creature/foo/broken.dds", "DDS but short");
  Bytes out;
  EXPECT_FALSE(host.Provide("creature\\foo\\broken.blp", out));
  Put("Data/patch-b.mpq/creature/foo/broken.dds", dxt1);
  EXPECT_TRUE(host.Provide("creature\\foo\\broken.blp", out));
}

// While the host keeps no products (bake mode), the other file of a model's pair waits for
// its one request and nothing else is kept: asking again converts again, to the same bytes.
TEST_F(M3HostTest, WithoutKeptProductsAFileWaitsOnlyForItsOneRequest) {
  Put("Data/patch-1.mpq/m/m.m3", fixtures::M3SampleFile({}));
  Put("Data/patch-1.mpq/m/sample.dds", fixtures::MakeDds(fixtures::Dds("DXT1", 8, 8, 1)));
  int builds = 0;
  M3Writers writers = DefaultWriters();
  // The wrapper counts calls to buildM2 and passes every argument on to the default writer.
  writers.buildM2 = [&builds, build = writers.buildM2](auto&&... args) {
    ++builds;
    build(args...);
  };
  host::SetProductsKept(false);
  M3Host host = Host(writers);
  NewLines();
  Bytes m2, skin, again, skinAgain, tex, texAgain;
  ASSERT_TRUE(host.Provide("m\\m.m2", m2));
  ASSERT_TRUE(host.Provide("m\\m00.skin", skin));
  // The model request builds once and leaves the skin waiting, so the skin request is served
  // without another build.
  EXPECT_EQ(builds, 1);
  ASSERT_TRUE(host.Provide("m\\m00.skin", skinAgain));
  ASSERT_TRUE(host.Provide("m\\m.m2", again));
  // Trace: m2 (build 1, skin waits), skin (served), skin again (build 2, m2 waits), m2 again
  // (served), which makes 2 builds.
  EXPECT_EQ(builds, 2);
  ASSERT_TRUE(host.Provide("m\\sample.blp", tex));
  ASSERT_TRUE(host.Provide("m\\sample.blp", texAgain));
  // Products are kept again before the checks below, so tests that follow find them kept.
  host::SetProductsKept(true);
  // Two log lines mean the texture was converted once per request, none of it kept.
  EXPECT_EQ(Count(NewLines(), "modern-m3: texture m\\sample.blp <- "), 2u);
  EXPECT_EQ(again, m2);
  EXPECT_EQ(skinAgain, skin);
  EXPECT_EQ(texAgain, tex);
}

TEST_F(M3HostTest, AWriterThatThrowsLeavesNothingCached) {
  Put("Data/patch-1.mpq/m/m.m3", fixtures::M3SampleFile({}));
  bool fail = true;
  M3Writers writers = DefaultWriters();
  writers.buildSkin = [&fail](const Model& model, std::vector<uint8_t>& out) {
    // The exception goes out through Provide. The model request is retried below to show that
    // nothing from the failed attempt was cached.
    if (fail) throw std::bad_alloc();
    BuildSkin(model, out);
  };
  M3Host host = Host(writers);
  Bytes out;
  EXPECT_THROW(host.Provide("m\\m.m2", out), std::bad_alloc);
  fail = false;
  Bytes skin;
  ASSERT_TRUE(host.Provide("m\\m00.skin", skin));
  EXPECT_GT(skin.size(), 48u);
  ASSERT_TRUE(host.Provide("m\\m.m2", out));
  EXPECT_GT(out.size(), 304u);
}

TEST_F(M3HostTest, ABadOptionNumberThrowsForEveryNameOfTheModel) {
  Put("Data/patch-1.mpq/m/m.m3", fixtures::M3SampleFile({}));
  PutText("Data/patch-1.mpq/m/m.m3cfg", "lift=abc\n");
  M3Host host = Host();
  Bytes out;
  // An unparsable number in the options throws for the model, the skin and Exists alike, each
  // time, and is not turned into a remembered decline.
  EXPECT_THROW(host.Provide("m\\m.m2", out), std::invalid_argument);
  EXPECT_THROW(host.Provide("m\\m00.skin", out), std::invalid_argument);
  EXPECT_THROW(host.Exists("m\\m.m2"), std::invalid_argument);
}

TEST_F(M3HostTest, AModelTooLargeForALegacySkinIsDeclinedAndRemembered) {
  fixtures::M3SampleOptions o;
  // 70,000 vertices in one region are more than a legacy skin can hold.
  o.vertices = 70000;
  o.regions = 1;
  Put("Data/patch-1.mpq/big/big.m3", fixtures::M3SampleFile(o));
  NewLines();
  M3Host host = Host();
  Bytes out;
  EXPECT_FALSE(host.Provide("big\\big.m2", out));
  EXPECT_FALSE(host.Provide("big\\big00.skin", out));
  EXPECT_FALSE(host.Exists("big\\big.m2"));
  // A single warning across three requests shows the decline was remembered, not reached again.
  EXPECT_EQ(Count(NewLines(), "modern-m3: big\\big.m2 too large for a legacy skin (verts=70000 faces=3)"), 1u);
}

// Files that would make the conversion cost the product of two of their counts, scaled
// down: each is declined at its bound with its warning, before the product is built.
TEST_F(M3HostTest, ModelsWhoseConversionWouldMultiplyTheirCountsAreDeclinedAndRemembered) {
  fixtures::M3SampleOptions overlapping;  // 69 regions each covering all 1,024 vertices
  overlapping.vertices = 1024;
  // 69 × 1,024 = 70,656 covered vertices, the figure in the warning below.
  overlapping.regions = 69;
  overlapping.regionSpan = 1024;
  Put("Data/patch-1.mpq/o/o.m3", fixtures::M3SampleFile(overlapping));
  fixtures::M3SampleOptions ribbons;  // 257 ribbons of 256 vertices and 384 face entries each
  ribbons.ribbons = 257;
  // With ribmesh=1 the 257 ribbons add 257 × 256 = 65,792 vertices to the sample's 12, which makes
  // 65,804, and 257 × 384 = 98,688 face entries on top of the sample's own.
  Put("Data/patch-1.mpq/r/r.m3", fixtures::M3SampleFile(ribbons));
  PutText("Data/patch-1.mpq/r/r.m3cfg", "ribmesh=1\n");
  struct Case {
    const char* model;
    const char* skin;
    const char* line;
  };
  const Case cases[] = {
      {"o\\o.m2", "o\\o00.skin", "WARN: modern-m3: o\\o.m2 regions cover 70656 vertices, declined"},
      {"r\\r.m2", "r\\r00.skin", "WARN: modern-m3: r\\r.m2 too large for a legacy skin (verts=65804 faces=98694)"},
  };
  NewLines();
  M3Host host = Host();
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_FALSE(host.Provide(c.model, out)) << c.model;
    const auto lines = NewLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << c.line;
    // No "verts=" line means the model was never built: the decline came before the product.
    EXPECT_EQ(Count(lines, std::string(c.model) + " verts="), 0u) << "built: " << c.model;
    EXPECT_FALSE(host.Provide(c.skin, out));
    EXPECT_FALSE(host.Exists(c.model));
  }
  // Remembered: a valid file in their place is not read.
  Put("Data/patch-1.mpq/o/o.m3", fixtures::M3SampleFile({}));
  Bytes out;
  // The valid file is not read, and nothing is logged, because the earlier decline is remembered.
  EXPECT_FALSE(host.Provide("o\\o.m2", out));
  EXPECT_TRUE(NewLines().empty());
}

// A map that repeats one sequence: past the slot budget (here 97 bones, an emitter, a
// ribbon and a material, 100 parts, times 5,001 sequences) or past 32,768 sequences, the
// model is served with one static sequence.
TEST_F(M3HostTest, AMapOfTooManySequencesGivesAStaticSequence) {
  fixtures::M3SampleOptions library;  // the sequence "Seq0" and no bone the models have
  library.bones = 0;
  library.sequences = 1;
  const auto repeated = [](size_t entries) {
    std::string text = "map = ";
    for (size_t i = 0; i < entries; ++i) text += "Seq0:0,";
    return text + "\n";
  };
  fixtures::M3SampleOptions bones;
  // 97 bones plus an emitter, a ribbon and a material make 100 parts, and 100 × 5,001 = 500,100
  // slots, past the budget.
  bones.bones = 97;
  Put("Data/patch-1.mpq/k/k.m3", fixtures::M3SampleFile(bones));
  Put("Data/patch-1.mpq/k/k.m3a", fixtures::M3SampleFile(library));
  PutText("Data/patch-1.mpq/k/k.m3cfg", repeated(5001));
  Put("Data/patch-1.mpq/q/q.m3", fixtures::M3SampleFile({}));
  Put("Data/patch-1.mpq/q/q.m3a", fixtures::M3SampleFile(library));
  // 32,769 sequences is one more than a 16-bit link can name.
  PutText("Data/patch-1.mpq/q/q.m3cfg", repeated(32769));
  NewLines();
  M3Host host = Host();
  for (const char* name : {"k\\k.m2", "q\\q.m2"}) {
    Bytes m2;
    ASSERT_TRUE(host.Provide(name, m2)) << name;
    common::ByteReader r(m2);
    ASSERT_EQ(r.U32At(0x1C), 1u);
    // Both fall back to the one static sequence of 1000 ms, and the model is still built and
    // logged with seqs=1.
    EXPECT_EQ(r.U32At(r.U32At(0x20) + 4), 1000u);
    const auto lines = NewLines();
    const std::string warning = std::string("WARN: modern-m3: ") + name + " animation too large, using a static sequence";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << name;
    EXPECT_EQ(Count(lines, std::string(name) + " verts="), 1u);
    EXPECT_EQ(Count(lines, " seqs=1 "), 1u);
  }
}

TEST_F(M3HostTest, UvScrollFromTheModelsOwnAnimation) {
  Put("Data/patch-1.mpq/s/s.m3", ScrollingModel());
  Put("Data/patch-1.mpq/r/r.m3", ScrollingModel());
  PutText("Data/patch-1.mpq/r/r.m3cfg", "ribmesh=1\n");
  NewLines();
  M3Host host = Host();
  Bytes m2;
  // s has no options file; r meshes its ribbon as a strip.
  ASSERT_TRUE(host.Provide("s\\s.m2", m2));
  const auto lines = NewLines();
  EXPECT_EQ(Count(lines, "modern-m3: uv scroll mat0 1.0000,0.5000 /s"), 1u);
  // One global loop of 1000 ms; its texture transform ends at whole repeats (1, 1, 0).
  common::ByteReader r(m2);
  ASSERT_EQ(r.U32At(0x14), 1u);
  EXPECT_EQ(r.U32At(r.U32At(0x18)), 1000u);
  ASSERT_EQ(r.U32At(0x60), 1u);
  const uint32_t transform = r.U32At(0x64);
  EXPECT_EQ(r.U16At(transform), 1);  // interpolated
  EXPECT_EQ(r.I16At(transform + 2), 0);  // global loop 0
  const uint32_t values = r.U32At(r.U32At(transform + 16) + 4);
  EXPECT_EQ(r.F32At(values + 12), 1.0f);
  EXPECT_EQ(r.F32At(values + 16), 1.0f);
  EXPECT_EQ(r.F32At(values + 20), 0.0f);
  EXPECT_EQ(r.U16At(r.U32At(0x9C)), 0);  // the texture-transform lookup names it

  // On a material a ribbon strip uses, the pair turns: (-v, u).
  ASSERT_TRUE(host.Provide("r\\r.m2", m2));
  // On the ribbon's material (1, 0.5) turns into (-0.5, 1).
  EXPECT_EQ(Count(NewLines(), "modern-m3: uv scroll mat0 -0.5000,1.0000 /s"), 1u);
}

TEST_F(M3HostTest, ThreadsMixingModelsSkinsAndTextures) {
  Put("Data/patch-1.mpq/a/a.m3", fixtures::M3SampleFile({}));
  Put("Data/patch-1.mpq/a/sample.dds", fixtures::MakeDds(fixtures::Dds("DXT5", 16, 16, 2)));
  M3Host host = Host();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const char* names[] = {"a\\a.m2", "A/A00.SKIN", "a\\sample.blp", "a\\none.m2"};
      for (int i = 0; i < 50; ++i) {
        // Names rotate by (t + i) % 4, so each thread asks for all four in turn. Index 3,
        // "a\none.m2", has no .m3 and must be declined.
        const char* name = names[(t + i) % 4];
        Bytes out;
        const bool expected = (t + i) % 4 != 3;
        // Provide and Exists are both checked on every request. Any mismatch adds to the atomic
        // counter, which is read only after every thread has joined.
        if (host.Provide(name, out) != expected || host.Exists(name) != expected) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qvt::modern::assets::m3
