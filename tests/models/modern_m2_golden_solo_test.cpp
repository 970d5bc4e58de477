// The transforms "modern-m2" and "modern-anim" on the paths the other tests leave out: the
// bone-lookup rule on the MD21 branch only, a ".skel" whose sequences replace the global
// loops of an image without sequences, an MD21 around an image the downport refuses, and
// every log line of both transforms, word for word.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry.h"
#include "fixtures/client_folder.h"
#include "fixtures/m2_builder.h"
#include "fixtures/skel_builder.h"
#include "formats/byte_reader.h"
#include "formats/m2_layout.h"
#include "models/anim_host.h"
#include "models/modern_m2_register.h"
#include "log_tail.h"
#include "support/temp_dir.h"

namespace qvt::scripts::hostext {
namespace {

using fixtures::ByteVec;
using modern::assets::common::ByteReader;
using fixtures::Md20Builder;
using fixtures::Payload;
namespace header = structure::m2::header;

uint32_t U32(const ByteVec& bytes, uint64_t at) { return ByteReader(bytes).U32At(at); }

// Three bones without billboard flags and the bone lookup {0, 1, 2, 1}.
ByteVec ImageWithBoneLookup() {
  Md20Builder b(274);
  b.SetArray(header::kBones, 3, ByteVec(3 * 88, 0));
  b.SetArray(header::kBoneLookup, 4, Payload().U16(0).U16(1).U16(2).U16(1));
  return b.Bytes();
}

std::vector<uint16_t> BoneLookup(const ByteVec& image) {
  std::vector<uint16_t> lookup;
  for (uint32_t k = 0; k < U32(image, header::kBoneLookup); ++k) {
    lookup.push_back(ByteReader(image).U16At(U32(image, header::kBoneLookup + 4) + 2ull * k));
  }
  return lookup;
}

const ByteVec& Sks1() {
  static const ByteVec payload = fixtures::Sks1Payload({1234}, {fixtures::ModernSequence(0, 0x20)}, {0});
  return payload;
}
const ByteVec& Skb1() {
  static const ByteVec payload = fixtures::Skb1Payload({fixtures::SkelBone{}}, {0});
  return payload;
}

class ModernM2Golden : public ::testing::Test {
 protected:
  // One client folder and one log for the process: the hooks keep per-thread state.
  static void SetUpTestSuite() {
    const fixtures::ClientFolder client(Dir().Sub("client"));
    fixtures::ChunkFileBuilder both(fixtures::TagOrder::kForward);
    both.Add("SKS1", Sks1());
    both.Add("SKB1", Skb1());
    fixtures::ChunkFileBuilder sequencesOnly(fixtures::TagOrder::kForward);
    sequencesOnly.Add("SKS1", Sks1());
    for (const auto& [name, file] : {std::pair{"creature\\foo\\foo.skel", both.Build()},
                                     std::pair{"creature\\loops\\loops.skel", sequencesOnly.Build()}}) {
      ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", name, std::string(file.begin(), file.end())));
    }
    // FileDataID 100 names "World\a.blp"; no other id resolves.
    host::RegisterResolver("fake", [](uint32_t id, std::string& path) {
      if (id == 100) path = "World\\a.blp";
      return id == 100;
    });
    host::SetClientRoot(client.Root());
    log::SetMinLevel(log::Level::Info);
    log::Open(Dir().Sub("test.log").c_str());
  }
  static test::TempDir& Dir() {
    static test::TempDir* const dir = &test::NewLastingTempDir();
    return *dir;
  }

  // The transforms' own lines (the store's left out).
  test::LogTail log_{Dir().Sub("test.log"), "modern-"};
};

TEST_F(ModernM2Golden, LogLinesWordForWord) {
  const ByteVec image = fixtures::Md20WithThreeTextures(274);
  const std::string md20 = std::to_string(image.size());
  // The merge reports the image with the texture name ("World\a.blp" and its NUL) and both
  // skeleton payloads appended.
  const std::string merged = std::to_string(image.size() + 12 + Sks1().size() + Skb1().size());
  const ByteVec anim = fixtures::BuildAnim(ByteVec{1, 2, 3, 4});
  fixtures::ChunkFileBuilder otherTag(fixtures::TagOrder::kForward);
  otherTag.Add("AFSB", ByteVec{1, 2, 3, 4});

  enum Hook { kM2, kAnim };
  const struct {
    const char* what;
    Hook hook;
    const char* path;
    ByteVec input;
    bool claimed;
    std::vector<std::string> lines;
  } cases[] = {
      {"MD21 under an .mdx name", kM2, "Creature\\Foo\\Foo.mdx", fixtures::BuildMd21(image, {100, 200, 300}), true,
       {"modern-m2 md21: md20=" + md20 + " textures=3 hardcoded=1 inlined=1 txid=3"}},
      {"MD21 with its skeleton", kM2, "Creature\\Foo\\Foo.m2", fixtures::BuildMd21(image, {100}), true,
       {"modern-m2 md21: md20=" + md20 + " textures=3 hardcoded=1 inlined=1 txid=1",
        "modern-m2 skel: merged (md20 now " + merged + " bytes)"}},
      {"MD21 without ids", kM2, "Creature\\Bar\\Bar.m2", fixtures::BuildMd21(image), true,
       {"modern-m2 md21: md20=" + md20 + " textures=3 hardcoded=1 inlined=0 txid=0"}},
      {"MD21 around a version-264 image", kM2, "Creature\\Foo\\Foo.mdx",
       fixtures::BuildMd21(fixtures::Md20WithThreeTextures(264), {100}), false,
       {"modern-m2 md21: md20=" + md20 + " textures=3 hardcoded=1 inlined=1 txid=1"}},
      {"bare MD20", kM2, "Creature\\Foo\\Foo.m2", fixtures::Md20WithThreeTextures(273), true, {}},
      {"bare MD20 of version 264", kM2, "Creature\\Foo\\Foo.m2", fixtures::Md20WithThreeTextures(264), false, {}},
      {"anim", kAnim, "Creature\\Foo\\Foo0-0.ANIM", anim, true,
       {"modern-anim: Creature\\Foo\\Foo0-0.ANIM unwrapped (12 -> 4 bytes)"}},
      {"anim with another first tag", kAnim, "a.anim", otherTag.Build(), false, {}},
  };
  for (const auto& c : cases) {
    log_.Fresh();
    ByteVec out(5, 0xEE);
    const bool claimed = c.hook == kM2 ? modern_m2::Transform(c.path, c.input, out)
                                       : modern_anim::TransformAnim(c.path, c.input, out);
    EXPECT_EQ(claimed, c.claimed) << c.what;
    if (!claimed) {
      EXPECT_EQ(out, ByteVec(5, 0xEE)) << c.what << ": the output stays untouched";
    }
    EXPECT_EQ(log_.Fresh(), c.lines) << c.what;
  }
}

TEST_F(ModernM2Golden, BoneLookupRuleOnTheMd21BranchOnly) {
  const ByteVec image = ImageWithBoneLookup();
  ByteVec out;
  ASSERT_TRUE(modern_m2::Transform("Creature\\Baz\\Baz.mdx", fixtures::BuildMd21(image), out));
  EXPECT_EQ(BoneLookup(out), (std::vector<uint16_t>{0, 0, 0, 0}));
  ASSERT_TRUE(modern_m2::Transform("Creature\\Baz\\Baz.m2", image, out));
  EXPECT_EQ(BoneLookup(out), (std::vector<uint16_t>{0, 1, 2, 1}));
}

TEST_F(ModernM2Golden, SkeletonSequencesReplaceTheGlobalLoopsOfAnImageWithoutSequences) {
  Md20Builder b(274);
  b.SetArray(header::kGlobalLoops, 2, Payload().U32(7).U32(8));
  const ByteVec image = b.Bytes();
  ByteVec out;
  ASSERT_TRUE(modern_m2::Transform("Creature\\Loops\\Loops.m2", fixtures::BuildMd21(image), out));
  // The payload lands at the old end of the image; its global loops at their stored offset.
  EXPECT_EQ(U32(out, header::kGlobalLoops), 1u);
  EXPECT_EQ(U32(out, header::kGlobalLoops + 4), image.size() + U32(Sks1(), 4));
  EXPECT_EQ(U32(out, U32(out, header::kGlobalLoops + 4)), 1234u);
  EXPECT_EQ(U32(out, header::kSequences), 1u);
}

}  // namespace
}  // namespace qvt::scripts::hostext
