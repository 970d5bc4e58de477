// Random fixture models through the whole conversion (reader, ribbon mesher, bake, model
// and skin writers) must give files that pass the strict validators; damaged ones still
// give files of the same shape.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fixtures/m2_validator.h"
#include "fixtures/m3_writer.h"
#include "models/m2_build.h"
#include "models/m2_skin.h"
#include "models/m3_ribbons.h"

namespace qvt::modern::assets::m3 {
namespace {

// Holds the result of one conversion: parsed says ParseModel accepted the bytes, and only then are
// m2, skin and fits filled.
struct Converted {
  bool parsed = false;
  bool fits = false;
  std::vector<uint8_t> m2, skin;
};

// Runs the steps in order, each on the model the step before changed: parse, ribbons to mesh,
// bake, then the model and skin writers. A model that fails to parse returns at once with parsed
// false.
Converted Convert(const std::vector<uint8_t>& bytes, const std::string& map) {
  Converted out;
  Model model;
  const Mat4 import = Mat4::Identity();
  if (!ParseModel(bytes.data(), bytes.size(), import, model)) return out;
  out.parsed = true;
  RibbonsToMesh(model, 15.0f, 1.5f, 0.5f);
  AnimLib lib;
  const bool haveLib = ParseAnimLib(bytes, lib);
  BakeResult baked;
  // When there is no animation library, or BakeSequences fails, StaticBake fills baked instead, so
  // the writers get a bake either way.
  if (!haveLib || !BakeSequences(model, lib, ParseSeqMap(map), import, baked)) StaticBake(model, baked);
  // The ambient overlay runs whenever a library was read, after whichever bake ran.
  if (haveLib) OverlayAmbient(model, lib, "Seq1", import, baked);
  const float colour[3] = {255.0f, 128.0f, 0.0f};
  BuildM2(model, "prop", "Tex\\", baked, colour, out.m2, nullptr);
  BuildSkin(model, out.skin);
  out.fits = FitsLegacySkin(model);
  return out;
}

fixtures::M3SampleOptions RandomOptions(std::mt19937& rng) {
  const auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  // Each nonzero choice contains 0x200 and adds more bits, so the vertex flags range from none to
  // four bits set.
  const uint32_t flags[] = {0, 0x200, 0x200 | 0x40000, 0x200 | 0x40000 | 0x80000 | 0x100000};
  fixtures::M3SampleOptions o;
  // Every region's triangle {0, 1, 2} names vertices of the region.
  o.regions = pick(0, 4);
  o.vertices = pick(3 * o.regions, 120);
  // Half the time there is no span; otherwise the span runs from 3 up to the vertex count. Fewer
  // than 3 vertices forces 0, because uniform_int_distribution needs lo <= hi.
  o.regionSpan = pick(0, 1) == 0 || o.vertices < 3 ? 0 : pick(3, o.vertices);
  o.bones = pick(0, 6);
  o.sequences = pick(0, 4);
  o.stcs = pick(0, 3);
  o.keys = pick(0, 6);
  o.vertexFlags = flags[pick(0, 3)];
  return o;
}

// Seq0 appears twice, with ids 0 and 16, and the speed forms match those in ParseSeqMap's tests:
// 0.65, and 2 with a move speed of 3.
const char* const kMap = "Seq0:0,Seq1:4@0.65,Seq2:5@2@3,Seq0:16,Seq3:69,Seq9:1";

TEST(ConversionProperty, RandomFixtureModelsPassTheStrictValidators) {
  // A fixed seed makes the 150 models the same on every run.
  std::mt19937 rng(2026);
  int baked = 0;
  for (int n = 0; n < 150; ++n) {
    const fixtures::M3SampleOptions o = RandomOptions(rng);
    const Converted c = Convert(fixtures::M3SampleFile(o), kMap);
    ASSERT_TRUE(c.parsed) << n;
    // Counts models with sequences, bones, keys and STCs all present. The check after the loop
    // wants more than 20 of them, so animated models stay covered.
    baked += o.sequences > 0 && o.bones > 0 && o.keys > 0 && o.stcs > 0;
    const auto image = fixtures::m2::ValidateImageStrict(c.m2);
    EXPECT_TRUE(image.Ok()) << "model " << n << ":\n" << image.Text();
    const auto skin = fixtures::m2::ValidateSkin(c.skin, c.m2);
    EXPECT_TRUE(skin.Ok()) << "model " << n << ":\n" << skin.Text();
    EXPECT_TRUE(c.fits);
  }
  EXPECT_GT(baked, 20);
}

// Damaged files need only give well-shaped output when they still parse. Each file has 1 to 24
// random bytes overwritten, and every fifth file is also cut to a random length, possibly 0.
TEST(ConversionProperty, DamagedModelsStillGiveWellShapedFiles) {
  std::mt19937 rng(77);
  for (int n = 0; n < 300; ++n) {
    std::vector<uint8_t> bytes = fixtures::M3SampleFile(RandomOptions(rng));
    const uint32_t damage = std::uniform_int_distribution<uint32_t>(1, 24)(rng);
    for (uint32_t d = 0; d < damage; ++d) {
      const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
      bytes[at] = static_cast<uint8_t>(rng());
    }
    if (n % 5 == 0) bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(rng));
    const Converted c = Convert(bytes, kMap);
    if (!c.parsed) continue;
    const auto image = fixtures::m2::ValidateImageStrict(c.m2);
    EXPECT_TRUE(image.Ok()) << "model " << n << ":\n" << image.Text();
    // Cross-index checks are off here; the end of the next test shows that they are what rejects a
    // material index past the material count.
    const auto skin = fixtures::m2::ValidateSkin(c.skin, c.m2, {.crossIndexes = false});
    EXPECT_TRUE(skin.Ok()) << "model " << n << ":\n" << skin.Text();
  }
}

}  // namespace
}  // namespace qvt::modern::assets::m3

namespace qvt::modern::assets::m3 {
namespace {

// The strict checks find the faults they are for.
TEST(StrictValidator, FindsLayoutFaults) {
  // Default options give a baseline that must pass both validators, so each failure below comes
  // from its one fault.
  const Converted good = Convert(fixtures::M3SampleFile({}), kMap);
  ASSERT_TRUE(fixtures::m2::ValidateImageStrict(good.m2).Ok());
  ASSERT_TRUE(fixtures::m2::ValidateSkin(good.skin, good.m2).Ok());
  // These two helpers store and read 32-bit little-endian values at byte offsets.
  const auto u32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const auto u32At = [](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  };
  struct Fault {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  } const faults[] = {
      {"padding byte", [](auto& b) { b[0x130 + 6] = 1; }},  // the name "prop" is 5 bytes
      {"misaligned name", [&](auto& b) { u32(b, 0x0C, 0x131); }},
      {"blocks out of order", [&](auto& b) { u32(b, 0x50 + 4, u32At(b, 0x1C + 4)); }},
      {"lookup slot", [&](auto& b) { b[u32At(b, 0x28)] ^= 1; }},
      {"weights", [&](auto& b) { b[u32At(b, 0x40) + 12] ^= 1; }},
      {"parent", [&](auto& b) { b[u32At(b, 0x30) + 8] = 77; }},
      {"track entries", [&](auto& b) { u32(b, u32At(b, 0x30) + 36 + 4, 7); }},
      {"trailing bytes", [](auto& b) { b.push_back(0); }},
  };
  // Each fault goes on a fresh copy of the good file, so each one is judged alone.
  for (const Fault& f : faults) {
    std::vector<uint8_t> bad = good.m2;
    f.apply(bad);
    EXPECT_FALSE(fixtures::m2::ValidateImageStrict(bad).Ok()) << f.what;
  }
  std::vector<uint8_t> skin = good.skin;
  skin[u32At(skin, 40) + 10] = 9;  // material 9 of 1
  EXPECT_FALSE(fixtures::m2::ValidateSkin(skin, good.m2).Ok());
  EXPECT_TRUE(fixtures::m2::ValidateSkin(skin, good.m2, {.crossIndexes = false}).Ok());
  skin = good.skin;
  // Moving the 32-bit value at skin offset 16 on by 4 must also fail the full check.
  u32(skin, 16, u32At(skin, 16) + 4);
  EXPECT_FALSE(fixtures::m2::ValidateSkin(skin, good.m2).Ok());
}

}  // namespace
}  // namespace qvt::modern::assets::m3
