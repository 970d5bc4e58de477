// The transform "modern-m2" with the registry's services: a resolver, the modern-texture set,
// the client root, and the per-thread store that reads ".skel" files.

#include "models/modern_m2_register.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "fixtures/m2_builder.h"
#include "fixtures/m2_validator.h"
#include "fixtures/skel_builder.h"
#include "formats/m2_layout.h"
#include "models/m2_downport.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::scripts::hostext::modern_m2 {
namespace {

using fixtures::ByteVec;
using fixtures::Md20Builder;
using fixtures::Payload;
using fixtures::TextureRecord;
namespace header = structure::m2::header;

// Resolver registered as "fake": only id 100 resolves, to "World\\a.blp". Every other id returns
// false and leaves `path` unchanged, so a transform given {100, 200, 300} can name only one
// texture.
bool FakeResolve(uint32_t id, std::string& path) {
  if (id != 100) return false;
  path = "World\\a.blp";
  return true;
}

// Reads the little-endian u32 at byte offset `at`. The tests use it for header counts (field) and
// offsets (field + 4), and for fields inside the arrays those offsets point at.
uint32_t U32(const ByteVec& bytes, uint64_t at) { return structure::m2::LoadU32LE(bytes.data() + at); }

// An MD20 image of the given version holding a three-record texture array. BareMd20 passes 272 to
// get a version other than the default 274.
ByteVec ImageWithTextures(uint32_t version = 274) {
  Md20Builder b(version);
  b.SetArray(header::kTextures, 3,
             Payload().Raw(TextureRecord(0, 0, 0, 0)).Raw(TextureRecord(0, 0, 4, 0x100)).Raw(TextureRecord(1, 0, 0, 0)));
  return b.Bytes();
}

// The skeleton that merges find beside "Foo.m2": one SKS1 sequence with flag 0x20 and one SKB1
// bone with translation keys for sequence 0. A merged image therefore reports 1 bone and 1
// sequence.
ByteVec SkelFile() {
  fixtures::SkelBone bone;
  bone.translation.perSequence = {{{0}, fixtures::Floats({1, 2, 3})}};
  fixtures::ChunkFileBuilder file(fixtures::TagOrder::kForward);
  file.Add("SKS1", fixtures::Sks1Payload({}, {fixtures::ModernSequence(0, 0x20)}, {0}));
  file.Add("SKB1", fixtures::Skb1Payload({bone}, {0}));
  return file.Build();
}

// Suite fixture whose registry state (resolver, client root) and log file are shared by every
// test. Counts read from the log therefore include lines written by earlier tests.
class ModernM2 : public ::testing::Test {
 protected:
  // Runs once per suite. The client folder holds "FOO.skel" in upper case while tests ask for
  // "Foo.m2", so the merge tests rely on the store matching names regardless of case.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const fixtures::ClientFolder client(dir_->Sub("client"));
    const ByteVec skel = SkelFile();
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "creature\\foo\\FOO.skel",
                                    std::string(skel.begin(), skel.end())));
    host::RegisterResolver("fake", FakeResolve);
    host::SetClientRoot(client.Root());
    // Info level is needed so that the "modern-m2 md21:" and "mpq: locale=" lines reach the file
    // that the tests count.
    log::SetMinLevel(log::Level::Info);
    log::Open(dir_->Sub("test.log").c_str());
  }

  // The log is closed before the directory holding its file is deleted.
  static void TearDownTestSuite() {
    log::Close();
    delete dir_;
    dir_ = nullptr;
  }

  // Flushes first, so lines written just before the call are on disk when the file is read back
  // and split into messages.
  static std::vector<std::string> Log() {
    core::log::Flush();
    return test::LogMessages(test::ReadFileText(dir_->Sub("test.log")));
  }
  // Counts messages that begin with `prefix`: rfind at position 0 can only match at the start.
  // Callers that need the lines of one test take the difference from a count made earlier.
  static size_t Logged(const std::string& prefix) {
    const auto log = Log();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    }));
  }

  // Owned by the suite: created in SetUpTestSuite, deleted and nulled in TearDownTestSuite.
  static test::TempDir* dir_;
};

test::TempDir* ModernM2::dir_ = nullptr;

TEST_F(ModernM2, NamesTexturesFromTheirIdsAndMarksThemModern) {
  const ByteVec image = ImageWithTextures();
  ByteVec out;
  // An ".mdx" name: no skeleton merge.
  ASSERT_TRUE(Transform("Creature\\Foo\\Foo.mdx", fixtures::BuildMd21(image, {100, 200, 300}), out));
  EXPECT_EQ(U32(out, header::kVersion), 0x40000108u);
  // kTextures holds the count and kTextures + 4 the offset of the 16-byte texture records.
  const uint32_t table = U32(out, header::kTextures + 4);
  // Length 12 is the 11 characters of "World\\a.blp" plus a terminating zero, which the comparison
  // below includes.
  EXPECT_EQ(U32(out, table + 8), 12u);
  // The inlined name is appended at the old end of the image, so its offset equals the input
  // image's size.
  const uint32_t name = U32(out, table + 12);
  EXPECT_EQ(name, image.size());
  EXPECT_EQ(std::string(out.begin() + name, out.begin() + name + 12), std::string("World\\a.blp", 12));
  EXPECT_EQ(U32(out, table + 16 + 8), 4u);  // the named texture stays
  EXPECT_EQ(U32(out, header::kBones), 0u);
  EXPECT_EQ(out.size(), image.size() + 12 + 2);  // the name, then the texture-unit lookup
  // The set was filled from "World\\a.blp", yet this upper-case, forward-slash spelling is found.
  EXPECT_TRUE(host::IsModernTexture("WORLD/A.BLP"));
  const auto log = Log();
  // The md20 field is the size of the MD20 image inside the MD21 wrapper. Three textures are
  // reported, one of them inlined.
  const std::string line = "modern-m2 md21: md20=" + std::to_string(image.size()) +
                           " textures=3 hardcoded=1 inlined=1 txid=3";
  EXPECT_NE(std::find(log.begin(), log.end(), line), log.end());
}

// An ".m2" name makes the transform look for "Foo.skel" in the client store and merge the bone and
// sequence from SkelFile.
TEST_F(ModernM2, MergesTheSkeletonOfAnM2AndPassesTheValidator) {
  ByteVec out;
  ASSERT_TRUE(Transform("Creature\\Foo\\Foo.m2", fixtures::BuildMd21(ImageWithTextures(), {100}), out));
  EXPECT_EQ(U32(out, header::kVersion), 0x40000108u);
  EXPECT_EQ(U32(out, header::kBones), 1u);
  EXPECT_EQ(U32(out, header::kSequences), 1u);
  EXPECT_EQ(U32(out, header::kBoneLookup), 0u);
  const auto report = fixtures::m2::ValidateImage(out);
  EXPECT_TRUE(report.Ok()) << report.Text();
  EXPECT_GE(Logged("modern-m2 skel: merged (md20 now "), 1u);
}

// Two MD21 files that are refused: a 311-byte MD20 image, one byte short of the 312 the builder
// writes, and a chunk whose size claims 4 bytes more than the file holds. The 0xEE bytes show that
// a refusal never writes to `out`.
TEST_F(ModernM2, UnclaimedMd21LeavesTheOutput) {
  const ByteVec image = ImageWithTextures();
  fixtures::ChunkFileBuilder lying(fixtures::TagOrder::kForward);
  lying.LieAboutSize(lying.Add("MD21", image), static_cast<uint32_t>(image.size() + 4));
  const ByteVec cases[] = {fixtures::BuildMd21(ByteVec(image.begin(), image.begin() + 311)), lying.Build()};
  for (const ByteVec& file : cases) {
    ByteVec out(5, 0xEE);
    EXPECT_FALSE(Transform("Creature\\Foo\\Foo.m2", file, out));
    EXPECT_EQ(out, ByteVec(5, 0xEE));
  }
}

// A file with no MD21 wrapper is taken as MD20 directly. It gains 2 bytes and is stamped with the
// same version as MD21 input.
TEST_F(ModernM2, BareMd20) {
  ByteVec out(3, 0xEE);
  const ByteVec v272 = ImageWithTextures(272);
  ASSERT_TRUE(Transform("Creature\\Foo\\Foo.m2", v272, out));
  EXPECT_EQ(out.size(), v272.size() + 2);
  EXPECT_EQ(U32(out, header::kVersion), 0x40000108u);
  EXPECT_EQ(U32(out, header::kBones), 0u);  // no skeleton on this branch

  out.assign(3, 0xEE);
  // A version-264 image of 304 bytes is refused, and `out` keeps its three 0xEE bytes.
  EXPECT_FALSE(Transform("Creature\\Foo\\Foo.m2", Md20Builder(264, 304).Bytes(), out));
  EXPECT_EQ(out, ByteVec(3, 0xEE));
  EXPECT_FALSE(Transform("Creature\\Foo\\Foo.m2", ByteVec{'x'}, out));
}

// Two threads each run three merging transforms. Each thread's first call mounts a store and logs
// "mpq: locale=", and its later calls reuse that store, so exactly 2 lines are added.
TEST_F(ModernM2, EachThreadMountsItsOwnStoreOnce) {
  const ByteVec file = fixtures::BuildMd21(ImageWithTextures(), {});
  const size_t before = Logged("mpq: locale=");
  const auto work = [&file] {
    for (int i = 0; i < 3; ++i) {
      ByteVec out;
      EXPECT_TRUE(Transform("Creature\\Foo\\Foo.m2", file, out));
      EXPECT_EQ(U32(out, header::kBones), 1u);
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(Logged("mpq: locale=") - before, 2u);
}

// With an empty client root the transform still succeeds but merges no bones, and no mount is
// logged. The thread sets the root back before it ends.
TEST_F(ModernM2, AThreadWithoutAClientRootMergesNothingAndNeverMounts) {
  const ByteVec file = fixtures::BuildMd21(ImageWithTextures(), {});
  const std::string root = host::ClientRoot();
  const size_t before = Logged("mpq: locale=");
  std::thread([&] {
    host::SetClientRoot("");
    ByteVec out;
    EXPECT_TRUE(Transform("Creature\\Foo\\Foo.m2", file, out));
    EXPECT_EQ(U32(out, header::kBones), 0u);
    // The failed attempt is remembered for this thread, so even with a valid root this call
    // neither mounts nor merges.
    host::SetClientRoot(root);  // tried once: never again on this thread
    EXPECT_TRUE(Transform("Creature\\Foo\\Foo.m2", file, out));
    EXPECT_EQ(U32(out, header::kBones), 0u);
  }).join();
  EXPECT_EQ(Logged("mpq: locale="), before);
}

// Counts calls to the injected mounts below. It is atomic because it is reset and incremented on
// worker threads and read after join.
std::atomic<int> g_mounts{0};
// Throws out of the mount so the exception reaches the host's hook dispatch.
bool ThrowingMount(host::mpq::MpqStore&, const std::string&) {
  ++g_mounts;
  throw std::bad_alloc();
}
// Reports failure without touching the store.
bool RefusingMount(host::mpq::MpqStore&, const std::string&) {
  ++g_mounts;
  return false;
}
// Counts the call, then mounts the real store at `root`.
bool CountingMount(host::mpq::MpqStore& store, const std::string& root) {
  ++g_mounts;
  return store.Mount(root);
}

// Counts how often the host falls through to the "later" transform.
std::atomic<int> g_laterCalls{0};
// Registered after modern-m2 so that it receives each file modern-m2 gives up on. It checks the
// output was emptied before it was called and returns false.
bool LaterTransform(std::string_view, std::span<const uint8_t>, std::vector<uint8_t>& output) {
  ++g_laterCalls;
  EXPECT_TRUE(output.empty());
  return false;
}

// A mount that throws leaves the hook: the registry records the fault for that path and
// offers the file to the next transform, and the thread mounts again at its next call. A
// mount that returns false is never tried again on its thread.
TEST_F(ModernM2, AMountThatThrowsLeavesTheHookAndIsTriedAgain) {
  // Both registrations persist in the registry for the rest of the process.
  RegisterModernM2Hook();
  host::RegisterTransform("later", LaterTransform);
  const ByteVec file = fixtures::BuildMd21(ImageWithTextures(), {});
  std::thread([&] {
    g_mounts = 0;
    SetMountForTesting(ThrowingMount);
    ByteVec out(5, 0xEE);
    // The throw escapes modern-m2: the host logs the crash, empties `out` and offers the file to
    // "later".
    EXPECT_FALSE(host::Transform("Creature\\Foo\\Foo.m2", file, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(g_laterCalls, 1);
    EXPECT_EQ(Logged("host: transform hook 'modern-m2' crashed while handling 'Creature\\Foo\\Foo.m2'"), 1u);
    // The faulted path now bypasses modern-m2 entirely: the mount is not called again and "later"
    // is reached a second time.
    EXPECT_FALSE(host::Transform("Creature\\Foo\\Foo.m2", file, out));  // skipped for that path
    EXPECT_EQ(g_mounts, 1);
    EXPECT_EQ(g_laterCalls, 2);

    SetMountForTesting(CountingMount);
    // Spellings that differ from the faulted path are handled by modern-m2. The thread mounts
    // again at the first of them, and the second reuses that store.
    for (const char* name : {"Creature\\Foo\\FOO.m2", "creature\\foo\\foo.m2"}) {
      ASSERT_TRUE(host::Transform(name, file, out));
      EXPECT_EQ(U32(out, header::kBones), 1u);
    }
    // One throwing call plus one counting call: the second name caused no further mount.
    EXPECT_EQ(g_mounts, 2);
  }).join();

  // A new thread starts with no store. Its refusing mount is tried once, and both transforms
  // succeed without merging.
  std::thread([&] {
    g_mounts = 0;
    SetMountForTesting(RefusingMount);
    for (int i = 0; i < 2; ++i) {
      ByteVec out;
      ASSERT_TRUE(Transform("Creature\\Foo\\Foo.m2", file, out));
      EXPECT_EQ(U32(out, header::kBones), 0u);
    }
    EXPECT_EQ(g_mounts, 1);
  }).join();
  // Clears the injected mount after the worker threads have joined.
  SetMountForTesting(nullptr);
  // Neither the throwing nor the refusing mount writes a "store mount failed" line, with or
  // without the WARN prefix.
  EXPECT_EQ(Logged("modern-m2: store mount failed"), 0u);
  EXPECT_EQ(Logged("WARN: modern-m2: store mount failed"), 0u);
}

// Inspect logs one summary for an MD20 image and one "skipped" line for any other magic.
TEST_F(ModernM2, InspectWritesOneSummaryLine) {
  Md20Builder b(273);
  b.SetU32(header::kGlobalFlags, 0x2A);
  b.SetArrayRef(header::kParticles, 7, 0);
  const ByteVec image = b.Bytes();
  modern::assets::m2::downport::Inspect(image.data(), image.size());
  // Any other magic is named byte by byte in file order, in capital hex digits.
  const struct {
    std::string magic;
    const char* line;
  } others[] = {
      {"xxxx", "modern-m2: non-MD20 image (magic 78787878), skipped"},
      {"MD21", "modern-m2: non-MD20 image (magic 4D443231), skipped"},
      {"\xAB\xCD\xEF\xFA", "modern-m2: non-MD20 image (magic ABCDEFFA), skipped"},
  };
  for (const auto& o : others) {
    // 312 bytes of 'x' with only the first four bytes replaced, so each call differs from the
    // others only in its magic.
    ByteVec other(312, 'x');
    std::copy(o.magic.begin(), o.magic.end(), other.begin());
    modern::assets::m2::downport::Inspect(other.data(), other.size());
  }
  // 311 bytes, one short of the builder's 312-byte image. The index checks below require this call
  // to log nothing, because the three magic lines must be the last ones.
  modern::assets::m2::downport::Inspect(image.data(), 311);
  const auto log = Log();
  ASSERT_GE(log.size(), 1 + std::size(others));
  // The three magic lines are the last three messages, and the summary sits directly before them.
  const size_t first = log.size() - std::size(others);
  EXPECT_EQ(log[first - 1],
            "modern-m2: MD20 v=273 size=312 flags=0x2A | seq=0 bones=0 verts=0 skins=0 colors=0 tex=0 "
            "mat=0 cam=0 ribbon=0 particle=7");
  for (size_t i = 0; i < std::size(others); ++i) EXPECT_EQ(log[first + i], others[i].line);
}

}  // namespace
}  // namespace qvt::scripts::hostext::modern_m2
