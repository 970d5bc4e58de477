/*
 * Tests the model writers. BuildM2 runs on a default Model after StaticBake, and its output must
 * have an exact size, magic and version, and each header array at a fixed count and offset, with
 * the placeholder texture, transparency track and single sequence laid out below them. BuildSkin
 * on an empty Model must yield only a 48-byte header.
 */
#include "models/m2_build.h"

#include <gtest/gtest.h>

#include "formats/byte_reader.h"
#include "formats/m2_layout.h"
#include "models/m2_skin.h"

namespace qvt::modern::assets::m3 {
namespace {

namespace h = structure::m2::header;
using common::ByteReader;

// One header slot: where it sits (at), and the count and offset it must hold.
struct Field {
  uint32_t at, count, offset;
};

TEST(BuildM2, SmallestModelGoldenLayout) {
  Model model;
  BakeResult baked;
  StaticBake(model, baked);
  // Prefilled so that the exact 658-byte size shows BuildM2 replaces the buffer's contents instead
  // of appending to them.
  std::vector<uint8_t> out = {1, 2, 3};
  BuildM2(model, "x", "", baked, nullptr, out, nullptr);
  ASSERT_EQ(out.size(), 658u);
  ByteReader r(out);
  EXPECT_EQ(r.U32At(0), common::ForwardTag("MD20"));
  EXPECT_EQ(r.U32At(4), 264u);
  const Field fields[] = {
      {h::kName, 2, 0x130},          {h::kSequences, 1, 0x140},     {h::kSequenceLookup, 2, 0x180},
      {h::kBones, 0, 0x190},         {h::kKeyBoneLookup, 1, 0x190}, {h::kVertices, 0, 0x1A0},
      {h::kColours, 0, 0},           {h::kTextures, 1, 0x1D0},      {h::kTransparencies, 1, 0x220},
      {h::kMaterials, 1, 0x240},     {h::kBoneLookup, 1, 0x250},    {h::kTextureLookup, 1, 0x260},
      {h::kTextureUnitLookup, 1, 0x270}, {h::kTransparencyLookup, 1, 0x280},
      {h::kTextureTransformLookup, 1, 0x290}, {h::kGlobalLoops, 0, 0}, {h::kTextureTransforms, 0, 0},
      {h::kParticles, 0, 0},         {h::kRibbons, 0, 0},
  };
  for (const Field& f : fields) {
    // Streaming the slot position in hex names the failing slot in the test output.
    EXPECT_EQ(r.U32At(f.at), f.count) << std::hex << f.at;
    EXPECT_EQ(r.U32At(f.at + 4), f.offset) << std::hex << f.at;
  }
  EXPECT_EQ(r.U32At(h::kSkinProfileCount), 1u);
  EXPECT_EQ(r.U32At(0x180), 0xFFFF0000u);  // lookup {0, 0xFFFF}
  EXPECT_EQ(r.U16At(0x290), 0xFFFF);
  // The placeholder name, its texture record, the transparency track's pieces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 0x1A0)),
            "Interface\\Icons\\INV_Misc_QuestionMark.blp");
  // 42 is the placeholder path's 41 characters plus its terminating zero.
  EXPECT_EQ(r.U32At(0x1D0 + 8), 42u);
  EXPECT_EQ(r.U32At(0x1D0 + 12), 0x1A0u);
  EXPECT_EQ(r.U16At(0x1F0), 32767);
  EXPECT_EQ(r.U32At(0x200), 1u);
  EXPECT_EQ(r.U32At(0x204), 0x1E0u);
  EXPECT_EQ(r.U32At(0x214), 0x1F0u);
  EXPECT_EQ(r.U32At(0x220 + 8), 0x200u);
  EXPECT_EQ(r.U32At(0x220 + 16), 0x210u);
  // The sequence: id 0, 1000 ms, move speed 0, looping, frequency, blend 150, no next.
  EXPECT_EQ(r.U32At(0x140 + 4), 1000u);
  EXPECT_EQ(r.U32At(0x140 + 12), 0x20u);
  EXPECT_EQ(r.U16At(0x140 + 16), 0x7FFF);
  EXPECT_EQ(r.U32At(0x140 + 28), 150u);
  EXPECT_EQ(r.I16At(0x140 + 60), -1);
  EXPECT_EQ(r.U32At(0x240), 0x00000004u);
}

TEST(BuildSkin, EmptyModelIsTheHeaderAlone) {
  std::vector<uint8_t> skin;
  BuildSkin(Model{}, skin);
  ASSERT_EQ(skin.size(), 48u);
  ByteReader r(skin);
  EXPECT_EQ(r.U32At(0), common::ForwardTag("SKIN"));
  // The five count/offset pairs at bytes 4..43 are all empty, and each offset points at 48, the
  // end of the header.
  for (uint32_t f = 4; f < 44; f += 8) {
    EXPECT_EQ(r.U32At(f), 0u);
    EXPECT_EQ(r.U32At(f + 4), 48u);
  }
  EXPECT_EQ(r.U32At(44), 21u);
}

}  // namespace
}  // namespace qvt::modern::assets::m3
