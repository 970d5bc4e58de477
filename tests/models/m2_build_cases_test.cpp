// The legacy M2 writer's, the particle and ribbon records' and the skin writer's edge
// cases, each read back from the written bytes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "formats/byte_reader.h"
#include "formats/m2_layout.h"
#include "models/m2_build.h"
#include "models/m2_emitters.h"
#include "models/m2_skin.h"

namespace qvt::modern::assets::m3 {
namespace {

namespace h = structure::m2::header;
namespace seq = structure::m2::sequence;
using common::ByteReader;
using common::ByteView;

// The 20-byte track header as TrackAt reads it: interpolation, global sequence, then a count and
// offset for the per-sequence timestamp references and the same pair for the value references.
struct Track {
  uint16_t interpolation;
  int16_t globalSequence;
  uint32_t n, timestamps, n2, values;
};

// A written image and typed reads of it.
struct Image {
  // The whole written legacy model image.
  std::vector<uint8_t> bytes;
  // Texture names the writer reports adding, filled through BuildM2's last argument.
  std::vector<std::string> added;

  // A fresh reader over the whole image on each call, so every read is by absolute offset and
  // independent of earlier ones.
  ByteReader R() const { return ByteReader(ByteView(bytes.data(), bytes.size())); }
  // Header arrays are a u32 count followed by a u32 offset, so Count reads the field and Offset
  // the four bytes after it.
  uint32_t Count(uint32_t field) const { return R().U32At(field); }
  uint32_t Offset(uint32_t field) const { return R().U32At(field + 4); }
  // Start of element i of the header array `field`.
  uint64_t Element(uint32_t field, uint32_t i, uint32_t size) const { return Offset(field) + uint64_t{size} * i; }
  Track TrackAt(uint64_t at) const {
    ByteReader r = R();
    return {r.U16At(at), r.I16At(at + 2), r.U32At(at + 4), r.U32At(at + 8), r.U32At(at + 12), r.U32At(at + 16)};
  }
  // {count, offset} of entry j of a track's timestamp (0) or value (1) arrays.
  std::array<uint32_t, 2> Entry(const Track& t, uint32_t j, int which) const {
    // Each per-sequence reference is 8 bytes, a count then an offset, so entry j sits at base + 8j
    // and j picks the sequence.
    const uint64_t base = which == 0 ? t.timestamps : t.values;
    return {R().U32At(base + 8ull * j), R().U32At(base + 8ull * j + 4)};
  }
  // The first value of sequence 0, which is the single value of a static track.
  float StaticF32(uint64_t at) const { return R().F32At(Entry(TrackAt(at), 0, 1)[1]); }
  std::vector<uint16_t> U16s(uint64_t at, uint32_t n) const {
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(R().U16At(at + 2ull * i));
    return v;
  }
  // Reads up to the first zero byte from `at`, so the written name must be terminated inside the
  // image.
  std::string Text(uint64_t at) const { return std::string(reinterpret_cast<const char*>(bytes.data() + at)); }
};

// Writes the model under the name "m" with the given bake, texture folder and optional particle
// colour.
Image Build(const Model& m, const BakeResult& baked, const std::string& folder = "",
            const float* colour = nullptr) {
  Image img;
  BuildM2(m, "m", folder, baked, colour, img.bytes, &img.added);
  return img;
}

// StaticBake supplies the bake when a test has no animation of its own.
Image Build(const Model& m, const std::string& folder = "", const float* colour = nullptr) {
  BakeResult baked;
  StaticBake(m, baked);
  return Build(m, baked, folder, colour);
}

// One sequence per id, each with the same second field 100 and the given move speed, -1 by
// default.
BakeResult Seqs(std::initializer_list<uint16_t> ids, float moveSpeed = -1.0f) {
  BakeResult r;
  for (const uint16_t id : ids) r.seqs.push_back({id, 100, moveSpeed});
  return r;
}

TEST(BuildM2Sequences, VariationsSpeedsFlagsAndLookup) {
  // Ids 5, 5, 4: the two sequences of id 5 become variations 0 and 1, the first naming index 1 as
  // its next variation and the last -1; each sequence is its own alias, id 5 gets speed 7.0 and id
  // 4 gets 2.6.
  const Image img = Build(Model{}, Seqs({5, 5, 4}));
  struct Want {
    uint16_t variation;
    int16_t next;
    float speed;
  } const want[] = {{0, 1, 7.0f}, {1, -1, 7.0f}, {0, -1, 2.6f}};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint64_t at = img.Element(h::kSequences, i, seq::kSize);
    EXPECT_EQ(img.R().U16At(at + seq::kVariation), want[i].variation);
    EXPECT_EQ(img.R().I16At(at + seq::kNextVariation), want[i].next);
    EXPECT_EQ(img.R().F32At(at + seq::kSpeed), want[i].speed);
    EXPECT_EQ(img.R().U16At(at + seq::kAlias), i);
    EXPECT_EQ(img.R().U32At(at + seq::kFlags), 0x20u);
  }
  // The lookup maps id modulo its size to the index of the first sequence with that id: with size
  // 4, id 4 at index 2 takes slot 0 and id 5 at index 0 takes slot 1, the second 5 adds nothing,
  // and free slots hold 0xFFFF.
  EXPECT_EQ(img.U16s(img.Offset(h::kSequenceLookup), img.Count(h::kSequenceLookup)),
            (std::vector<uint16_t>{2, 0, 0xFFFF, 0xFFFF}));

  struct Case {
    std::initializer_list<uint16_t> ids;
    std::vector<uint16_t> lookup;
  } const cases[] = {
      {{2, 4}, {1, 0xFFFF, 0, 0xFFFF}},
      {{7, 3}, {0, 0xFFFF, 0xFFFF, 1}},  // 3 takes slot 3; 7 wraps to slot 0
      {{}, {0xFFFF, 0xFFFF}},
  };
  // With no sequences the lookup still has two slots, both 0xFFFF.
  for (const Case& c : cases) {
    const Image i = Build(Model{}, Seqs(c.ids));
    EXPECT_EQ(i.U16s(i.Offset(h::kSequenceLookup), i.Count(h::kSequenceLookup)), c.lookup);
  }
}

TEST(BuildM2Sequences, MoveSpeedDefaultsAndLoopFlags) {
  struct Case {
    uint16_t id;
    float moveSpeed, want;
    uint32_t flags;
  } const cases[] = {
      {13, -1.0f, 2.6f, 0x20 | 1}, {4, 0.0f, 0.0f, 0x20},  {16, 3.0f, 3.0f, 0x21},
      {69, NAN, 0.0f, 0x20},       {5, NAN, 7.0f, 0x20},   {52, -5.0f, 0.0f, 0x20},
  };
  // An explicit speed of 0 or more is written unchanged; -1 and NaN give a per-id value (2.6 for
  // id 13, 7.0 for id 5), while NaN on id 69 and -5 on id 52 give 0. Flags are 0x20, plus the
  // no-loop bit 0x01 for ids outside the looping set.
  for (const Case& c : cases) {
    const Image img = Build(Model{}, Seqs({c.id}, c.moveSpeed));
    const uint64_t at = img.Offset(h::kSequences);
    EXPECT_EQ(img.R().F32At(at + seq::kSpeed), c.want) << c.id;
    EXPECT_EQ(img.R().U32At(at + seq::kFlags), c.flags) << c.id;
  }
}

// Every looping id, and the ids beside each, in one model: only the looping ids lack the
// no-loop bit 0x01.
TEST(BuildM2Sequences, LoopFlagOfEveryLoopingIdAndItsNeighbours) {
  // The set removes the overlaps between neighbours, such as 4, 5 and 6 or 25 and 26, so each id
  // is written once.
  const std::set<uint16_t> looping = {0, 4, 5, 6, 14, 25, 26, 51, 52, 69};
  std::set<uint16_t> ids;
  for (const uint16_t id : looping) {
    ids.insert(id);
    ids.insert(static_cast<uint16_t>(id + 1));
    // Without this check id 0 would add 65535.
    if (id > 0) ids.insert(static_cast<uint16_t>(id - 1));
  }
  BakeResult baked;
  for (const uint16_t id : ids) baked.seqs.push_back({id, 100, -1.0f});
  const Image img = Build(Model{}, baked);
  // Each record is checked against the id read from it, so the test does not depend on the written
  // order.
  ASSERT_EQ(img.Count(h::kSequences), ids.size());
  std::set<uint16_t> written;
  for (uint32_t i = 0; i < ids.size(); ++i) {
    const uint64_t at = img.Element(h::kSequences, i, seq::kSize);
    const uint16_t id = img.R().U16At(at + seq::kId);
    written.insert(id);
    EXPECT_EQ(img.R().U32At(at + seq::kFlags), looping.count(id) != 0 ? 0x20u : 0x21u) << id;
  }
  EXPECT_EQ(written, ids);
}

TEST(BuildM2Vertices, WeightsAndBoneIndexes) {
  struct Case {
    std::array<uint8_t, 4> weights, bones, wantWeights, wantBones;
  } const cases[] = {
      // Entry 2 + 2 names bone 999 of 269: bone 0.
      {{3, 3, 1, 0}, {0, 1, 2, 3}, {110, 109, 36, 0}, {12, 13, 0, 0}},
      {{1, 1, 1, 1}, {3, 3, 3, 3}, {66, 63, 63, 63}, {0, 0, 0, 0}},  // entry 5 is past the lookup
      {{0, 0, 0, 0}, {1, 1, 1, 1}, {255, 0, 0, 0}, {13, 0, 0, 0}},
      {{200, 55, 0, 0}, {1, 0, 0, 0}, {200, 55, 0, 0}, {13, 12, 0, 0}},
  };
  // Region 1 starts at lookup entry 2, so vertex bone k names boneLookup[2 + k]: 0x10C becomes 12
  // through its low 8 bits, 999 is past the bones and entry 5 past the lookup, both giving 0.
  // Weights are scaled to sum 255, floored, and the remainder added to the first: 3, 3, 1 of 7
  // give 109, 109, 36 and the missing 1 makes 110, four 1s give 63 each plus 3. All-zero weights
  // become 255 on the first, and a zero weight's bone is written as 0.
  Model m;
  m.regions = {Region{}, Region{}};
  m.regions[1].firstBoneLookup = 2;
  m.boneLookup = {0, 0, 0x10C, 13, 999};  // low 8 bits of 0x10C: 12
  // 269 bones: 0x10C names a bone while 999 does not.
  m.bones.resize(0x10D);
  for (const Case& c : cases) {
    Vertex v;
    v.weights = c.weights;
    v.boneIndices = c.bones;
    m.vertices.push_back(v);
    m.vertexRegion.push_back(1);
  }
  const Image img = Build(m);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    const uint64_t at = img.Element(h::kVertices, i, 48);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(img.bytes[at + 12 + k], cases[i].wantWeights[k]) << i << " " << k;
      EXPECT_EQ(img.bytes[at + 16 + k], cases[i].wantBones[k]) << i << " " << k;
    }
  }
}

Model WithAlphas(std::initializer_list<float> alphas) {
  Model m;
  for (const float a : alphas) m.batches.push_back({0, 0, a});
  return m;
}

TEST(Colours, SharedTableAndCrossWriterIndexes) {
  // Of these alphas only 0.5 and 0.25 get a colour, in order of first appearance, and the repeated
  // 0.5 reuses colour 0; 1.0, NaN and 2.0 get none. Values are alpha × 32767 truncated: 16383 and
  // 8191.
  const Model m = WithAlphas({1.0f, 0.5f, NAN, 0.25f, 0.5f, 2.0f});
  const Image img = Build(m, Seqs({0, 4}));
  ASSERT_EQ(img.Count(h::kColours), 2u);
  const int16_t want[] = {16383, 8191};
  std::vector<uint8_t> skin;
  BuildSkin(m, skin);
  ByteReader s(ByteView(skin.data(), skin.size()));
  const std::vector<uint16_t> wantIndex = {0xFFFF, 0, 0xFFFF, 1, 0, 0xFFFF};
  for (uint32_t c = 0; c < 2; ++c) {
    const uint64_t rec = img.Element(h::kColours, c, 40);
    const Track alpha = img.TrackAt(rec + 20);
    EXPECT_EQ(alpha.n, 2u);
    // The alpha track holds one entry per sequence, both with the same value.
    for (uint32_t j = 0; j < 2; ++j) EXPECT_EQ(img.R().I16At(img.Entry(alpha, j, 1)[1]), want[c]);
    // The colour track at the record's start holds 1.0 as the first component of sequence 1's
    // value.
    EXPECT_EQ(img.R().F32At(img.Entry(img.TrackAt(rec), 1, 1)[1]), 1.0f);
  }
  // Each texture unit's colour index names the colour holding its batch's alpha.
  for (uint32_t u = 0; u < m.batches.size(); ++u) {
    // Texture units are 24 bytes from the offset stored at skin byte 40, with the colour index at
    // +8; 0xFFFF marks a batch with no colour.
    const uint16_t index = s.U16At(s.U32At(40) + 24ull * u + 8);
    EXPECT_EQ(index, wantIndex[u]) << u;
    if (index == 0xFFFF) continue;
    const uint64_t rec = img.Element(h::kColours, index, 40);
    const Track alpha = img.TrackAt(rec + 20);
    EXPECT_EQ(img.R().I16At(img.Entry(alpha, 0, 1)[1]), static_cast<int16_t>(m.batches[u].alpha * 32767.0f));
  }
  // With no qualifying alpha the colour array is empty and its offset is 0.
  EXPECT_EQ(Build(WithAlphas({1.0f, NAN})).Count(h::kColours), 0u);
  EXPECT_EQ(Build(WithAlphas({1.0f, NAN})).Offset(h::kColours), 0u);
}

Material Mat(uint32_t blend, const std::string& bitmap) {
  Material m;
  m.blend = blend;
  m.bitmap = bitmap;
  return m;
}

struct Tex {
  uint32_t type;
  std::string name;  // empty for a texture without a name
};

// Texture records are 16 bytes: type, flags (3 in every record here), name length including the
// terminator, name offset; a length of 0 means no name.
std::vector<Tex> Textures(const Image& img) {
  std::vector<Tex> out;
  for (uint32_t i = 0; i < img.Count(h::kTextures); ++i) {
    const uint64_t at = img.Element(h::kTextures, i, 16);
    EXPECT_EQ(img.R().U32At(at + 4), 3u);
    const uint32_t n = img.R().U32At(at + 8);
    out.push_back({img.R().U32At(at), n == 0 ? "" : img.Text(img.R().U32At(at + 12))});
    if (n != 0) {
      EXPECT_EQ(out.back().name.size() + 1, n);
    }
  }
  return out;
}

bool operator==(const Tex& a, const Tex& b) { return a.type == b.type && a.name == b.name; }
void PrintTo(const Tex& t, std::ostream* os) { *os << t.type << ":" << t.name; }

TEST(BuildM2Textures, FolderModesAndEmitterTextures) {
  const std::string q = "Interface\\Icons\\INV_Misc_QuestionMark.blp";
  Model m;
  // Under an "@skin" folder the blend-0 materials take types 11, 12 and then 13 for every later
  // one; the blend-2 material is named from the folder after the colon, and without one it, like
  // the material with no bitmap, gets the question-mark icon. An empty folder gives that icon
  // everywhere, and a plain folder prefixes each lowered base name ending in .blp.
  m.materials = {Mat(0, "a.dds"), Mat(0, "b.dds"), Mat(2, "x/Glow.dds"), Mat(0, "c.dds"), Mat(0, "d.dds"),
                 Mat(0, "")};
  struct Case {
    const char* folder;
    std::vector<Tex> want;
  } const cases[] = {
      {"@skin:Models\\Foo\\", {{11, ""}, {12, ""}, {0, "Models\\Foo\\glow.blp"}, {13, ""}, {13, ""}, {0, q}}},
      {"@skin", {{11, ""}, {12, ""}, {0, q}, {13, ""}, {13, ""}, {0, q}}},
      {"", {{0, q}, {0, q}, {0, q}, {0, q}, {0, q}, {0, q}}},
      {"T\\", {{0, "T\\a.blp"}, {0, "T\\b.blp"}, {0, "T\\glow.blp"}, {0, "T\\c.blp"}, {0, "T\\d.blp"}, {0, q}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Textures(Build(m, c.folder)), c.want) << c.folder;
  // The name is cut to its base name, lowered, its extension replaced by .blp and the folder
  // prepended as given; the dot in "Dir.v2" lies in the directory, so "NoExt" has no extension to
  // replace.
  EXPECT_EQ(LegacyTextureName("Textures\\", "Assets/Textures/Crate_Diff.dds"), "Textures\\crate_diff.blp");
  EXPECT_EQ(LegacyTextureName("p", "Dir.v2\\NoExt"), "pnoext.blp");

  // Emitters and ribbons: one shared list of added names, material textures not searched.
  Emitter e1, e2, e3;
  // e1 and e2 name the same file in different case and slashes, so they share one added texture.
  e1.bitmap = "fx/Spark.dds";
  e2.bitmap = "FX\\spark.DDS";
  e3.material = 9;  // no bitmap, material out of range: texture 0
  Ribbon r1;
  r1.bitmap = "a.dds";
  r1.material = 1;
  m.emitters = {e1, e2, e3};
  m.ribbons = {r1};
  // Six material textures come first, so the added spark is texture 6 and the ribbon's a.blp
  // texture 7; particle records are 476 bytes with the texture index at 0x16, and the ribbon's
  // texture and material lists sit at the offsets stored at 0x18 and 0x20.
  const Image img = Build(m, "T\\");
  EXPECT_EQ(img.added, (std::vector<std::string>{"T\\spark.blp", "T\\a.blp"}));
  const auto tex = Textures(img);
  ASSERT_EQ(tex.size(), 8u);
  EXPECT_EQ(tex[6].name, "T\\spark.blp");
  EXPECT_EQ(tex[7].name, "T\\a.blp");
  const uint64_t p0 = img.Offset(h::kParticles);
  EXPECT_EQ(img.R().U16At(p0 + 0x16), 6);
  EXPECT_EQ(img.R().U16At(p0 + 476 + 0x16), 6);
  EXPECT_EQ(img.R().U16At(p0 + 2 * 476 + 0x16), 0);
  const uint64_t r0 = img.Offset(h::kRibbons);
  EXPECT_EQ(img.R().U16At(img.R().U32At(r0 + 0x18)), 7);
  EXPECT_EQ(img.R().U16At(img.R().U32At(r0 + 0x20)), 1);  // material index
  // An empty folder adds nothing for emitters.
  EXPECT_TRUE(Build(m, "").added.empty());
}

TEST(BuildM2Materials, BlendModesAndLookups) {
  Model m;
  m.materials = {Mat(0, ""), Mat(1, ""), Mat(9, ""), Mat(4, "")};
  const Image img = Build(m);
  // Material records are two u16s, flags then blend: blend 0 writes flags 0x04 with blend 0, and
  // blends 1, 9 and 4 write flags 0x15 with blends 2, 0 and 5.
  const std::vector<uint16_t> want = {0x04, 0, 0x15, 2, 0x15, 0, 0x15, 5};
  EXPECT_EQ(img.U16s(img.Offset(h::kMaterials), 8), want);
  EXPECT_EQ(img.U16s(img.Offset(h::kTextureLookup), img.Count(h::kTextureLookup)),
            (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(img.U16s(img.Offset(h::kBoneLookup), img.Count(h::kBoneLookup)), (std::vector<uint16_t>{0}));
  // A model with no materials still gets one texture, one material and a single empty
  // texture-transform slot.
  const Image none = Build(Model{});
  EXPECT_EQ(none.Count(h::kTextures), 1u);
  EXPECT_EQ(none.U16s(none.Offset(h::kMaterials), 2), (std::vector<uint16_t>{0x04, 0}));
  EXPECT_EQ(none.U16s(none.Offset(h::kTextureTransformLookup), 1), (std::vector<uint16_t>{0xFFFF}));
}

// The period follows the faster axis: 1 / 0.0003 = 3333.3 gives 3333, rate 5 gives the shortest
// period 1, and a period beyond u32 is held at its maximum. Each end offset is rate × period
// rounded, so -0.0003 × 3333 = -0.9999 ends at -1 and 0.0005 × 2000 at 1.
TEST(BuildM2UvScroll, PeriodsAndEndOffsets) {
  struct Case {
    float u, v;
    uint32_t period;
    float endU, endV;  // compared bit for bit: a still axis ends at +0, not -0
  } const cases[] = {
      {0.0005f, 0, 2000, 1, 0},
      {-0.0003f, 0, 3333, -1, 0},
      {0.0f, 0.004f, 250, 0, 1},
      {0.01f, -0.0015f, 100, 1, -0.0f},  // |v x P| = 0.15 rounds to 0 and keeps v's sign
      {NAN, 0.0f, 1, 0, 0},              // a NaN rate moves, with the shortest period
      {1e-12f, 0.0f, 0xFFFFFFFF, 0, 0},  // 1 / rate beyond u32: held at the largest
      {5.0f, 0.0f, 1, 5, 0},
  };
  Model m;
  m.materials.push_back(Mat(0, ""));  // still: not animated
  for (const Case& c : cases) {
    Material mat;
    mat.scrollU = c.u;
    mat.scrollV = c.v;
    m.materials.push_back(mat);
  }
  const Image img = Build(m, Seqs({0, 4, 5}));
  const uint32_t n = std::size(cases);
  ASSERT_EQ(img.Count(h::kGlobalLoops), n);
  ASSERT_EQ(img.Count(h::kTextureTransforms), n);
  // Material 0 is still and maps to 0xFFFF; every scrolling material gets its own transform and
  // global loop, in order.
  std::vector<uint16_t> lookup = {0xFFFF};
  for (uint16_t i = 0; i < n; ++i) lookup.push_back(i);
  EXPECT_EQ(img.U16s(img.Offset(h::kTextureTransformLookup), n + 1), lookup);
  for (uint32_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(img.R().U32At(img.Offset(h::kGlobalLoops) + 4 * i), c.period) << i;
    const uint64_t rec = img.Element(h::kTextureTransforms, i, 60);
    const Track t = img.TrackAt(rec);
    // Each transform's translation track runs on global loop i with references for all three
    // sequences; in sequence 2 the second of two keys lies at the period, and values +12 and +16
    // are that key's u and v.
    EXPECT_EQ(t.interpolation, 1);
    EXPECT_EQ(t.globalSequence, static_cast<int16_t>(i));
    EXPECT_EQ(t.n, 3u);
    const auto times = img.Entry(t, 2, 0), values = img.Entry(t, 2, 1);
    EXPECT_EQ(times[0], 2u);
    EXPECT_EQ(img.R().U32At(times[1] + 4), c.period) << i;
    EXPECT_EQ(img.R().U32At(values[1] + 12), std::bit_cast<uint32_t>(c.endU)) << i;
    EXPECT_EQ(img.R().U32At(values[1] + 16), std::bit_cast<uint32_t>(c.endV)) << i;
    // Rotation and scale tracks of a texture transform stay empty.
    EXPECT_EQ(img.TrackAt(rec + 20).n, 0u);
    EXPECT_EQ(img.TrackAt(rec + 40).n, 0u);
  }
}

TEST(BuildM2Bones, KeysInOneSequenceOfThreeAndStaticEmitterRotation) {
  Model m;
  BoneRec b;
  b.parent = -1;
  m.bones = {b, b};
  m.inverseBind = {common::Mat4::Identity(), common::Mat4::Identity()};
  Emitter e;
  e.bone = 1;
  e.angleX = 90.0f;
  m.emitters = {e};
  BakeResult r = Seqs({0, 4, 5});
  r.pivots = {{1, 2, 3}, {0, 0, 0}};
  r.boneKeys.assign(2, std::vector<std::optional<BakedKeys>>(3));
  // Bone 0 gets two keys in sequence 0 only; sequences 1 and 2 keep empty references.
  r.boneKeys[0][0] = BakedKeys{{0, 50}, {{1, 0, 0}, {2, 0, 0}}, {{0, 0, 0, 1}, {0, 0, 1, 0}}, {{1, 1, 1}, {2, 2, 2}}};
  const Image img = Build(m, r);
  // Bone records are 88 bytes: key bone id -1 at 0, flags 0x200 at 4, parent at 8, pivot at 76,
  // and the translation, rotation and scale tracks at 16, 36 and 56.
  const uint64_t b0 = img.Element(h::kBones, 0, 88);
  EXPECT_EQ(img.R().I32At(b0), -1);
  EXPECT_EQ(img.R().U32At(b0 + 4), 0x200u);
  EXPECT_EQ(img.R().F32At(b0 + 76), 1.0f);
  for (const uint32_t at : {16u, 36u, 56u}) {
    const Track t = img.TrackAt(b0 + at);
    EXPECT_EQ(t.interpolation, 1);
    EXPECT_EQ(t.globalSequence, -1);
    EXPECT_EQ(t.n, 3u);
    EXPECT_EQ(img.Entry(t, 0, 0)[0], 2u);
    EXPECT_EQ(img.Entry(t, 0, 1)[0], 2u);
    for (uint32_t j = 1; j < 3; ++j) {
      EXPECT_EQ(img.Entry(t, j, 0), (std::array<uint32_t, 2>{0, 0}));
      EXPECT_EQ(img.Entry(t, j, 1), (std::array<uint32_t, 2>{0, 0}));
    }
  }
  const Track rot = img.TrackAt(b0 + 36);
  // Each quaternion component c is stored as a u16 of (c + 1) × 32767, so 0 gives 32767 and 1
  // gives 65534; the +8 skips the first key's 8 bytes.
  EXPECT_EQ(img.U16s(img.Entry(rot, 0, 1)[1] + 8, 4), (std::vector<uint16_t>{32767, 32767, 65534, 32767}));
  // Bone 1 has no keys: empty translation and scale, its emitter rotation as a static track
  // (90 degrees about x: (0.7071, 0, 0, 0.7071) compressed).
  const uint64_t b1 = img.Element(h::kBones, 1, 88);
  EXPECT_EQ(img.TrackAt(b1 + 16).n, 0u);
  EXPECT_EQ(img.TrackAt(b1 + 56).n, 0u);
  // With no keys the emitter's rotation becomes a static track (interpolation 0) with a reference
  // for each of the three sequences; sequence 2's value is checked.
  const Track st = img.TrackAt(b1 + 36);
  EXPECT_EQ(st.interpolation, 0);
  EXPECT_EQ(st.n, 3u);
  EXPECT_EQ(img.U16s(img.Entry(st, 2, 1)[1], 4), (std::vector<uint16_t>{55937, 32767, 32767, 55937}));
}

// An emitter turns its bone about x by angleX and about y by angleY (degrees); each row turns
// about one axis, so the quaternion is (sin(t/2) on that axis, cos(t/2)), compressed.
TEST(BuildM2Bones, StaticEmitterRotationAboutEachAxis) {
  const struct {
    float angleX, angleY;
    std::vector<uint16_t> compressed;
  } cases[] = {
      {90.0f, 0.0f, {55937, 32767, 32767, 55937}},
      {0.0f, 90.0f, {32767, 55937, 32767, 55937}},
  };
  // Each case has one sequence, so the static track has one entry; 90 degrees gives sin 45° =
  // 0.7071, stored as 0.7071 × 32767 + 32767 = 55937 on the turned axis and on w.
  for (const auto& c : cases) {
    Model m;
    BoneRec b;
    b.parent = -1;
    m.bones = {b};
    m.inverseBind = {common::Mat4::Identity()};
    Emitter e;
    e.angleX = c.angleX;
    e.angleY = c.angleY;
    m.emitters = {e};
    BakeResult r = Seqs({0});
    r.pivots = {{0, 0, 0}};
    r.boneKeys.assign(1, std::vector<std::optional<BakedKeys>>(1));
    const Image img = Build(m, r);
    const Track st = img.TrackAt(img.Element(h::kBones, 0, 88) + 36);
    ASSERT_EQ(st.n, 1u) << c.angleX << "/" << c.angleY;
    EXPECT_EQ(img.U16s(img.Entry(st, 0, 1)[1], 4), c.compressed) << c.angleX << "/" << c.angleY;
  }
}

TEST(BuildM2Limits, IndexesThatNameNoBone) {
  Model m;
  BoneRec b;
  b.parent = 9;
  m.bones = {b, b};
  m.bones[0].parent = -1;
  m.boneLookup = {1, 2, 50};
  Emitter e;
  e.bone = 7;
  m.emitters = {e};
  Ribbon rb;
  rb.bone = 7;
  m.ribbons = {rb};
  // Bone 1's parent 9 is past the two bones and is written as -1; lookup entries 2 and 50 name no
  // bone and become 0 while 1 stays; the emitter's and ribbon's bone 7 becomes 0, and with no bake
  // pivot they sit at the origin.
  const Image img = Build(m);
  EXPECT_EQ(img.R().I16At(img.Element(h::kBones, 0, 88) + 8), -1);
  EXPECT_EQ(img.R().I16At(img.Element(h::kBones, 1, 88) + 8), -1);
  EXPECT_EQ(img.U16s(img.Offset(h::kBoneLookup), 3), (std::vector<uint16_t>{1, 0, 0}));
  const uint64_t p = img.Offset(h::kParticles), r = img.Offset(h::kRibbons);
  EXPECT_EQ(img.R().U16At(p + 0x14), 0);
  EXPECT_EQ(img.R().U32At(r + 4), 0u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(img.R().F32At(p + 8 + 4 * c), 0.0f);  // no pivot: the origin
    EXPECT_EQ(img.R().F32At(r + 8 + 4 * c), 0.0f);
  }
  // A model without bones keeps the {0} lookup.
  EXPECT_EQ(Build(Model{}).U16s(Build(Model{}).Offset(h::kBoneLookup), 1), (std::vector<uint16_t>{0}));
}

TEST(Particles, LifetimeTimes) {
  struct Case {
    float x;
    uint16_t mid;
  } const cases[] = {{0.5f, 16383}, {0.0f, 1}, {1.0f, 32766}, {-3.0f, 1}, {NAN, 1},
                     {1e30f, 32766}, {-INFINITY, 1}, {0.25f, 8191}};
  // The middle time is x × 32767 truncated and kept within 1..32766, so the three times stay
  // strictly increasing: 0.25 gives 8191.75, written 8191, NaN and negatives give 1, and 1e30
  // gives 32766.
  for (const Case& c : cases) {
    EXPECT_EQ(LifetimeTimes(c.x), (std::vector<uint16_t>{0, c.mid, 32767})) << c.x;
  }
}

// A block of u16 times and values as ReadFBlock reads it: time count and offset, then value count
// and offset.
struct FBlockRead {
  std::vector<uint16_t> times;
  uint32_t valueCount, valuesAt;
};

FBlockRead ReadFBlock(const Image& img, uint64_t at) {
  ByteReader r = img.R();
  return {img.U16s(r.U32At(at + 4), r.U32At(at)), r.U32At(at + 8), r.U32At(at + 12)};
}

TEST(Particles, RecordFields) {
  Model m;
  m.bones = {BoneRec{}};
  Emitter e;
  e.colors = {{{10, 20, 30, 255}, {0, 0, 0, 1}, {0, 0, 0, 128}}};
  e.colorMidTime = 0.5f;
  e.alphaMidTime = 0.0f;
  e.scaleMidTime = 1.0f;
  e.scales = {1, 2, 3};
  e.cellStart = 2;
  e.cellEnd = 5;
  e.rows = 0;
  e.columns = 4;
  e.speed1 = 1;
  e.speed2 = 3;
  e.lifespan1 = 1;
  e.lifespan2 = 2;
  e.gravity = 4;
  e.rate = 12;
  Emitter back = e;
  back.cellStart = 5;
  back.cellEnd = 2;
  m.emitters = {e, back};
  const float white[3] = {255, 255, 255};
  const float tint[3] = {255, 0, 127.5f};
  // The same model built with a white and with a partial particle colour: white leaves the colour
  // keys as the source gives them, the tint scales them.
  for (const float* colour : {white, tint}) {
    const Image img = Build(m, "", colour);
    const uint64_t p = img.Offset(h::kParticles);
    ByteReader r = img.R();
    // Emitter records are 476 bytes, each numbered by its index at offset 0.
    EXPECT_EQ(r.U32At(p), 0u);
    EXPECT_EQ(r.U32At(p + 476), 1u);
    EXPECT_EQ(r.U32At(p + 4), 0x20000u);
    EXPECT_EQ(img.bytes[p + 0x28], 3);
    EXPECT_EQ(img.bytes[p + 0x29], 1);
    // Rows 0 is written as 1; columns stay 4.
    EXPECT_EQ(r.U16At(p + 0x30), 1);
    EXPECT_EQ(r.U16At(p + 0x32), 4);
    // These static values equal derived numbers: 2.0 the mean of speeds 1 and 3 and 1.0 half their
    // spread, -4 the gravity negated, 1.5 the mean of the lifespans.
    EXPECT_EQ(img.StaticF32(p + 0x34), 2.0f);
    EXPECT_EQ(img.StaticF32(p + 0x48), 1.0f);
    EXPECT_EQ(img.StaticF32(p + 0x70), 3.1415927f);
    EXPECT_EQ(img.StaticF32(p + 0x84), -4.0f);
    EXPECT_EQ(img.StaticF32(p + 0x98), 1.5f);
    EXPECT_EQ(r.F32At(p + 0xAC), 0.5f);
    EXPECT_EQ(img.StaticF32(p + 0xB0), 12.0f);  // no baked rate: static
    const FBlockRead colours = ReadFBlock(img, p + 0x104);
    // Times follow the mid-time settings as LifetimeTimes does: 0.5 gives 16383, 0 gives 1 and 1.0
    // gives 32766.
    EXPECT_EQ(colours.times, (std::vector<uint16_t>{0, 16383, 32767}));
    EXPECT_EQ(colours.valueCount, 3u);
    const float want = colour == white ? 10.0f : 5.0f;
    // The first colour (10, 20, 30) is written as 30, 20, 10; the tint multiplies those written
    // values by 255, 0 and 127.5 over 255 in turn, giving 30, 0 and 5.
    EXPECT_EQ(r.F32At(colours.valuesAt), 30.0f);
    EXPECT_EQ(r.F32At(colours.valuesAt + 4), colour == white ? 20.0f : 0.0f);
    EXPECT_EQ(r.F32At(colours.valuesAt + 8), want);
    const FBlockRead alpha = ReadFBlock(img, p + 0x114);
    EXPECT_EQ(alpha.times, (std::vector<uint16_t>{0, 1, 32767}));
    EXPECT_EQ(img.U16s(alpha.valuesAt, 3), (std::vector<uint16_t>{32767, 128, 128 * 32767 / 255}));
    const FBlockRead scale = ReadFBlock(img, p + 0x124);
    EXPECT_EQ(scale.times, (std::vector<uint16_t>{0, 32766, 32767}));
    // Scale keys are two floats each, so +8 and +12 are both axes of the second key, scales[1].
    EXPECT_EQ(r.F32At(scale.valuesAt + 8), 2.0f);
    EXPECT_EQ(r.F32At(scale.valuesAt + 12), 2.0f);
    const FBlockRead head = ReadFBlock(img, p + 0x13C);
    // Cells 2 to 5 give four keys at times 32767 × k / 3 truncated; with start above end the
    // second emitter gets two keys, both 5.
    EXPECT_EQ(head.times, (std::vector<uint16_t>{0, 10922, 21844, 32767}));
    EXPECT_EQ(img.U16s(head.valuesAt, head.valueCount), (std::vector<uint16_t>{2, 3, 4, 5}));
    const FBlockRead headBack = ReadFBlock(img, p + 476 + 0x13C);
    EXPECT_EQ(headBack.times, (std::vector<uint16_t>{0, 32767}));
    EXPECT_EQ(img.U16s(headBack.valuesAt, headBack.valueCount), (std::vector<uint16_t>{5, 5}));
    const FBlockRead tail = ReadFBlock(img, p + 0x14C);
    EXPECT_EQ(img.U16s(tail.valuesAt, 2), (std::vector<uint16_t>{2, 2}));
    EXPECT_EQ(r.F32At(p + 0x164), 1.0f);
    EXPECT_EQ(r.F32At(p + 0x170), 1.0f);
    EXPECT_EQ(img.TrackAt(p + 0x1C8).globalSequence, -1);
    EXPECT_EQ(img.TrackAt(p + 0x1C8).n, 0u);
  }
  // Without a particle colour the bytes stay as they are.
  const Image plain = Build(m);
  // Without a colour the first key's third value stays 10.
  const FBlockRead colours = ReadFBlock(plain, plain.Offset(h::kParticles) + 0x104);
  EXPECT_EQ(plain.R().F32At(colours.valuesAt + 8), 10.0f);
}

TEST(Particles, RateTrackWithKeysInOneSequence) {
  Model m;
  Emitter e;
  e.rate = 9;
  m.emitters = {e, e};
  BakeResult r = Seqs({0, 4, 5});
  r.emitterRates.resize(1);
  r.emitterRates[0].resize(3);
  // Only sequence 1 has baked rate keys; sequences 0 and 2 get one key at time 0 holding the
  // emitter's rate 9, and there is no rate list for the second emitter.
  r.emitterRates[0][1] = BakedScalar{{0, 10, 20}, {1, 2, 3}};
  const Image img = Build(m, r);
  const uint64_t p = img.Offset(h::kParticles);
  const Track t = img.TrackAt(p + 0xB0);
  EXPECT_EQ(t.interpolation, 1);
  EXPECT_EQ(t.n, 3u);
  for (uint32_t j : {0u, 2u}) {
    EXPECT_EQ(img.Entry(t, j, 0)[0], 1u);
    EXPECT_EQ(img.R().U32At(img.Entry(t, j, 0)[1]), 0u);
    EXPECT_EQ(img.R().F32At(img.Entry(t, j, 1)[1]), 9.0f);
  }
  EXPECT_EQ(img.Entry(t, 1, 0)[0], 3u);
  EXPECT_EQ(img.R().U32At(img.Entry(t, 1, 0)[1] + 8), 20u);
  EXPECT_EQ(img.R().F32At(img.Entry(t, 1, 1)[1] + 8), 3.0f);
  // The second emitter has no rate list: the static track.
  EXPECT_EQ(img.TrackAt(p + 476 + 0xB0).interpolation, 0);
}

TEST(Ribbons, RecordFields) {
  struct Case {
    float width, length, above, below, lifetime;
  } const cases[] = {
      {2.0f, 0.25f, 1.0f, 0.99f, 0.25f}, {2.0f, 3.0f, 1.0f, 0.99f, 1.0f},
      {1.0f, 0.0f, 0.5f, 0.495f, 1.0f},  {1.0f, NAN, 0.5f, 0.495f, 1.0f},
      {1.0f, 1.0f, 0.5f, 0.495f, 1.0f},
  };
  Model m;
  m.bones = {BoneRec{}};
  // Above equals half the width and below 0.495 × width; lifetime keeps a length of 0.25 and turns
  // 3, 0, NaN and 1 into 1. Without emitters the particle array is empty with offset 0.
  for (const Case& c : cases) m.ribbons.push_back({0, 0, "", c.width, c.length});
  BakeResult baked;
  StaticBake(m, baked);
  baked.pivots = {{4, 5, 6}};
  const float tint[3] = {51, 102, 255};
  const Image img = Build(m, baked, "", tint);
  EXPECT_EQ(img.Count(h::kParticles), 0u);
  EXPECT_EQ(img.Offset(h::kParticles), 0u);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    // Ribbon records are 176 bytes; +8 holds the bone's pivot from the bake, 4.
    const uint64_t r = img.Element(h::kRibbons, i, 176);
    EXPECT_EQ(img.R().I32At(r), -1);
    EXPECT_EQ(img.R().F32At(r + 8), 4.0f);
    EXPECT_EQ(img.StaticF32(r + 0x4C), cases[i].above) << i;
    EXPECT_EQ(img.StaticF32(r + 0x60), 0.495f * cases[i].width) << i;
    EXPECT_EQ(img.R().F32At(r + 0x74), 30.0f);
    EXPECT_EQ(img.R().F32At(r + 0x78), cases[i].lifetime) << i;
    EXPECT_EQ(img.R().U16At(r + 0x80), 1);
    EXPECT_EQ(img.R().U16At(r + 0xAE), 0xFFFF);
    const Track colour = img.TrackAt(r + 0x24);
    // The tint enters the colour track as channel / 255, so the second component is 102 / 255.
    EXPECT_EQ(img.R().F32At(img.Entry(colour, 0, 1)[1] + 4), 102.0f / 255.0f);
    EXPECT_EQ(img.R().U16At(img.Entry(img.TrackAt(r + 0x38), 0, 1)[1]), 32767);
    EXPECT_EQ(img.bytes[img.Entry(img.TrackAt(r + 0x98), 0, 1)[1]], 1);
  }
}

// ---- Skin ----

struct Skin {
  std::vector<uint8_t> bytes;
  ByteReader R() const { return ByteReader(ByteView(bytes.data(), bytes.size())); }
  // Skin block b's count is at 4 + 8b and its offset at 8 + 8b, after the 4-byte tag.
  uint32_t Count(int block) const { return R().U32At(4 + 8 * block); }
  uint32_t Offset(int block) const { return R().U32At(8 + 8 * block); }
};

Skin SkinOf(const Model& m) {
  Skin s;
  BuildSkin(m, s.bytes);
  return s;
}

// A vertex at (x, y, 0) with the given weights and default bone indexes.
Vertex At(float x, float y, std::array<uint8_t, 4> weights = {255, 0, 0, 0}) {
  Vertex v;
  v.position = {x, y, 0};
  v.weights = weights;
  return v;
}

TEST(BuildSkin, FacesBonePropertiesAndSubmeshes) {
  Model m;
  for (int i = 0; i < 10; ++i) m.vertices.push_back(At(100, 100, {0, 255, 0, 0}));
  m.vertices.push_back(At(0, 0, {255, 0, 0, 0}));
  m.vertices.back().boneIndices = {3, 7, 7, 7};
  m.vertices.push_back(At(2, 0, {100, 100, 55, 0}));
  m.vertices.push_back(At(0, 2));
  m.vertices.push_back(At(2, 2));
  m.faces = {0, 1, 2, 5, 5, 5};
  Region first;  // covers every face, overlapped by the second
  first.indexCount = 6;
  first.boneCount = 4;
  Region second;
  second.firstVertex = 10;
  second.vertexCount = 4;
  second.firstIndex = 0;
  second.indexCount = 3;
  second.boneCount = 0;
  second.firstBoneLookup = 7;
  m.regions = {first, second};
  m.batches = {{1, 3, 1.0f}};
  const Skin s = SkinOf(m);
  ByteReader r = s.R();
  EXPECT_EQ(r.U32At(0), common::ForwardTag("SKIN"));
  for (int b = 0; b < 5; ++b) EXPECT_EQ(s.Offset(b) % 16, 0u);
  EXPECT_EQ(r.U16At(s.Offset(0) + 2 * 13), 13);
  // Face indexes are offset by their region's firstVertex: the second region covers faces 0 to 2
  // and adds 10, giving 10, 11, 12, while faces 3 to 5 keep the first region's offset 0.
  const std::vector<uint16_t> indices = {10, 11, 12, 5, 5, 5};
  for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(r.U16At(s.Offset(1) + 2 * i), indices[i]);
  EXPECT_EQ(r.U32At(s.Offset(2) + 4 * 10), 3u);  // bytes (3, 0, 0, 0)
  // Submeshes are 48 bytes; this is the second region's.
  const uint64_t sub = s.Offset(3) + 48;
  EXPECT_EQ(r.U16At(sub + 4), 10);
  EXPECT_EQ(r.U16At(sub + 12), 1);  // bone count 0 written as 1
  EXPECT_EQ(r.U16At(sub + 14), 7);
  EXPECT_EQ(r.U16At(sub + 16), 3);  // one vertex uses three weights
  EXPECT_EQ(r.U16At(s.Offset(3) + 16), 1);
  // +20 and +24 hold (1, 1), the centre of the vertices at (0,0), (2,0), (0,2) and (2,2), and +44
  // their distance from it, √2.
  EXPECT_EQ(r.F32At(sub + 20), 1.0f);
  EXPECT_EQ(r.F32At(sub + 24), 1.0f);
  EXPECT_EQ(r.F32At(sub + 32), 1.0f);
  EXPECT_FLOAT_EQ(r.F32At(sub + 44), std::sqrt(2.0f));
  // The header value at 44 reads 21 while region bone counts stay at 10 or below, and 30 once a
  // region has 30.
  EXPECT_EQ(r.U32At(44), 21u);
  const uint64_t unit = s.Offset(4);
  // The batch's alpha of 1.0 gets no colour, so its texture unit's colour index is 0xFFFF.
  EXPECT_EQ(r.U16At(unit + 4), 1);
  EXPECT_EQ(r.U16At(unit + 6), 1);
  EXPECT_EQ(r.U16At(unit + 8), 0xFFFF);
  EXPECT_EQ(r.U16At(unit + 10), 3);
  EXPECT_EQ(r.U16At(unit + 14), 1);
  EXPECT_EQ(r.U16At(unit + 16), 3);
  EXPECT_EQ(r.U16At(unit + 22), 3);

  m.regions[1].boneCount = 30;
  EXPECT_EQ(SkinOf(m).R().U32At(44), 30u);
  m.regions[1].boneCount = 10;
  EXPECT_EQ(SkinOf(m).R().U32At(44), 21u);
}

// Vertex count, each face index plus its region's firstVertex, a region's index count and a
// batch's second field must each fit in 16 bits.
TEST(FitsLegacySkin, SixteenBitLimits) {
  Model m;
  m.vertices.resize(65536);
  EXPECT_TRUE(FitsLegacySkin(m));
  m.vertices.resize(65537);
  EXPECT_FALSE(FitsLegacySkin(m));

  Model faces;
  faces.faces = {65000, 10};
  Region r;
  r.firstVertex = 535;
  r.indexCount = 1;
  faces.regions = {r};
  EXPECT_TRUE(FitsLegacySkin(faces));  // 65000 + 535 = 65535
  faces.regions[0].firstVertex = 536;
  EXPECT_FALSE(FitsLegacySkin(faces));

  Model counts;
  Region wide;
  wide.indexCount = 65536;
  counts.regions = {wide};
  EXPECT_FALSE(FitsLegacySkin(counts));
  Model material;
  material.batches = {{0, 65536, 1.0f}};
  EXPECT_FALSE(FitsLegacySkin(material));
}

}  // namespace
}  // namespace qvt::modern::assets::m3
