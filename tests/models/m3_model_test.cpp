/*
 * Builds M3 files in memory with the fixture writer and checks the Model that Parse and Parsed
 * produce. Container errors must make the parse fail and leave the model empty, while a damaged
 * reference must empty only the part it names. Each test fills fields of an M3File's root record
 * with references returned by f.add, then calls Finish, whose Knobs move or break the header and
 * table. The tests cover vertex strides and fields, region UV scaling, the import frame, bones,
 * materials, emitters, ribbons and a whole sample file.
 */
#include "models/m3_model.h"

#include <gtest/gtest.h>

#include "m3_files.h"
#include "models/m3_anim_lib.h"

namespace qvt::modern::assets::m3 {
namespace {

using fixtures::ByteVec;
using fixtures::M3Batch;
using fixtures::M3MapEntry;
using fixtures::M3Ref;
using fixtures::M3Region;
using fixtures::M3Vertex;
using testing::M3File;
using testing::Parse;
using testing::Parsed;
using testing::Rows;
using Float3 = std::array<float, 3>;

// A model with one bone so that a failed parse shows as a non-empty model too.
M3File OneBoneModel() {
  M3File m;
  // One bone record whose name points at a text block; the last argument to add is the record
  // count.
  m.root.bones = m.f.add("BONE", fixtures::M3Bone{m.f.addText("Root")}.Bytes(), 1);
  return m;
}

TEST(ParseModel, ContainerFailuresLeaveTheModelEmpty) {
  using Knobs = fixtures::M3FileBuilder::Knobs;
  // Three header damages: the magic written in reading order, a table of 1000 entries running past
  // the end, and a table offset 16 below 2^32.
  Knobs readingOrder, longTable, farTable;
  readingOrder.magicInReadingOrder = true;
  longTable.tableCount = 1000;
  farTable.tableOffset = 0xFFFFFFF0;
  const ByteVec good = OneBoneModel().Finish();
  // The undamaged file parses to one bone, so each failure below comes from its own damage.
  ASSERT_EQ(Parsed(good).bones.size(), 1u);

  M3File shortRoot = OneBoneModel();
  // The model accepts a root of 656 bytes, as the end of this test checks, so 655 is one byte
  // short.
  shortRoot.root.size = 655;
  Knobs rootEndsFile;
  // Puts the table before the blocks, the same knob the division test uses to make its last block
  // end the file.
  rootEndsFile.tableFirst = true;
  const ByteVec shortRootFile = shortRoot.Finish(rootEndsFile);

  M3File badRoot = OneBoneModel();
  // Using the entry count as the root index points one past the last valid entry.
  const uint32_t entries = badRoot.f.entryCount();
  const ByteVec rootPastTable = badRoot.f.finish(entries);

  const struct {
    const char* name;
    ByteVec bytes;
  } cases[] = {
      {"23 bytes", ByteVec(good.begin(), good.begin() + 23)},
      {"MD34 in reading order", OneBoneModel().Finish(readingOrder)},
      {"table past the end", OneBoneModel().Finish(longTable)},
      {"table offset past the end", OneBoneModel().Finish(farTable)},
      {"root index equal to the count", rootPastTable},
      {"root record of 655 bytes", shortRootFile},
  };
  for (const auto& c : cases) {
    Model model;
    // Each case must fail and leave the model at its defaults, without the bone and bounds that
    // the good file yields.
    EXPECT_FALSE(Parse(c.bytes, model)) << c.name;
    EXPECT_TRUE(model.bones.empty() && model.boundsMin == Float3{}) << c.name;
  }

  // The library needs only the root's first 88 bytes.
  AnimLib lib;
  // The same file that the model rejects still yields the library and its one bone.
  EXPECT_TRUE(ParseAnimLib(shortRootFile, lib));
  EXPECT_EQ(lib.bones.count("Root"), 1u);
  // And 656 bytes are enough for the model.
  M3File exactRoot = OneBoneModel();
  exactRoot.root.size = 656;
  EXPECT_EQ(Parsed(exactRoot.Finish(rootEndsFile)).bones.size(), 1u);
}

TEST(ParseModel, VertexCountIsTheByteCountOverTheStride) {
  // The vertex count is bytes / stride, rounded down: flags 0x200 and 0x40000 give stride 40, so
  // both 4000 and 4039 bytes give 100 vertices, and the 39 extra bytes are dropped.
  for (uint32_t bytes : {4000u, 4039u}) {
    M3File m;
    m.root.vertexFlags = 0x200 | 0x40000;  // stride 40
    m.root.vertexData = m.f.add("U8__", ByteVec(bytes, 0), bytes);
    EXPECT_EQ(Parsed(m.Finish()).vertices.size(), 100u) << bytes;
  }
  // The stride is 32 plus 4 for each of 0x200, 0x40000, 0x80000 and 0x100000 that is set; for
  // example 0x200 | 0x80000 | 0x100000 gives 32 + 12 = 44, and three strides of data must give
  // three vertices.
  const struct {
    uint32_t flags, stride;
  } strides[] = {{0, 32},
                 {0x200, 36},
                 {0x40000, 36},
                 {0x200 | 0x80000 | 0x100000, 44},
                 {0x200 | 0x40000 | 0x80000 | 0x100000, 48}};
  for (const auto& s : strides) {
    M3File m;
    m.root.vertexFlags = s.flags;
    m.root.vertexData = m.f.add("U8__", ByteVec(s.stride * 3, 0), s.stride * 3);
    EXPECT_EQ(Parsed(m.Finish()).vertices.size(), 3u) << s.flags;
  }
}

TEST(ParseModel, VertexFieldsAndUvPairsByFlags) {
  M3Vertex v;
  v.position = {1, 2, 3};
  v.weights = {200, 55, 0, 0};
  v.bones = {1, 2, 3, 4};
  v.normal = {255, 0, 128};
  v.uvs[0] = {-5, 6};
  v.uvs[1] = {7, 8};
  // Four layouts with different strides must each give the same field values, so each field's
  // offset has to be derived from the flags.
  for (uint32_t flags : {0u, 0x200u, 0x40000u, 0x200u | 0x100000u}) {
    M3File m;
    m.Vertices(flags, {v});
    const Model model = Parsed(m.Finish());
    ASSERT_EQ(model.vertices.size(), 1u);
    const Vertex& got = model.vertices[0];
    EXPECT_EQ(got.position, (Float3{1, 2, 3}));
    EXPECT_EQ(got.weights, v.weights);
    EXPECT_EQ(got.boneIndices, v.bones);
    // Normal bytes map to -1..1 as b / 127.5 - 1: 255 gives 1, 0 gives -1 and 128 gives about
    // 0.0039.
    EXPECT_EQ(got.normal, (Float3{1, -1, 0.003921628f}));
    EXPECT_EQ(got.uv0, (std::array<float, 2>{-5, 6})) << flags;
    // The second UV pair is read only when 0x40000 or 0x100000 is set; 0x200 alone leaves uv1 at
    // zero.
    const bool extra = flags & (0x40000 | 0x100000);
    EXPECT_EQ(got.uv1, (extra ? std::array<float, 2>{7, 8} : std::array<float, 2>{})) << flags;
  }
}

TEST(ParseModel, RegionsScaleUvsAndClaimVertices) {
  // Regions: 0 covers 0..1; 1 covers 1..2, so vertex 1 is scaled twice; 2 runs past the
  // vertex count; vertex 3 is in no region but that one.
  M3Vertex v;
  v.uvs[0] = {1, 2};
  M3File m;
  m.Vertices(0, {v, v, v, v, v});
  // Region fields in order: first vertex, vertex count, first index, index count, bone count,
  // first bone lookup, UV scale and UV offset; UVs become uv × scale / 32768 + offset, so 32768
  // leaves them unscaled and 65536 doubles them.
  M3Region a{0, 2, 0, 0, 0, 0, 32768.0f, 0.5f};
  M3Region b{1, 2, 0, 0, 0, 0, 65536.0f, 0.0f};
  M3Region c{4, 100, 3, 6, 2, 5, 32768.0f, 0.0f};
  m.Division({a, b, c});
  const Model model = Parsed(m.Finish());
  ASSERT_EQ(model.vertices.size(), 5u);
  // vertexRegion keeps the last region that covers a vertex, so vertex 1 gets 1; vertex 3, which
  // no region covers, gets 0; region 2 covers only vertex 4 of its 100.
  EXPECT_EQ(model.vertexRegion, (std::vector<uint16_t>{0, 1, 1, 0, 2}));
  EXPECT_EQ(model.vertices[0].uv0, (std::array<float, 2>{1.5f, 2.5f}));
  EXPECT_EQ(model.vertices[1].uv0, (std::array<float, 2>{3.0f, 5.0f}));  // (1 + 0.5) x 2
  // Vertex 2 is only in region 1, so (1, 2) × 2 = (2, 4), and vertex 3 keeps its raw UV.
  EXPECT_EQ(model.vertices[2].uv0, (std::array<float, 2>{2.0f, 4.0f}));
  EXPECT_EQ(model.vertices[3].uv0, (std::array<float, 2>{1.0f, 2.0f}));
  // With flags 0 the second pair is (0, 0) and becomes the region's offset.
  EXPECT_EQ(model.vertices[0].uv1, (std::array<float, 2>{0.5f, 0.5f}));
  ASSERT_EQ(model.regions.size(), 3u);
  const Region& r = model.regions[2];
  // The region record is kept as read, even though its vertex count runs past the five vertices.
  EXPECT_EQ(std::tie(r.firstVertex, r.vertexCount, r.firstIndex, r.indexCount, r.boneCount,
                     r.firstBoneLookup),
            std::make_tuple(4u, 100u, 3u, 6u, uint16_t{2}, uint16_t{5}));
}

TEST(ParseModel, RegionEndIsComputedWithoutWrapping) {
  // 2 + 0xFFFFFFFF wraps to 1 in 32 bits; the region covers vertices 2 to the end.
  M3Vertex v;
  v.uvs[0] = {1, 1};
  M3File m;
  m.Vertices(0, {v, v, v, v});
  // With scale 1 and offset 1, vertex 1 keeps u = 1 and vertex 3 gets 1 + 1 = 2.
  m.Division({M3Region{2, 0xFFFFFFFF, 0, 0, 0, 0, 32768.0f, 1.0f}});
  const Model model = Parsed(m.Finish());
  EXPECT_EQ(model.vertices[1].uv0[0], 1.0f);
  EXPECT_EQ(model.vertices[3].uv0[0], 2.0f);
}

TEST(ParseModel, ImportFrameCarriesPositionsNormalsBoundsAndInverseBinds) {
  const float lift = 1.5f;
  // Rows act on row vectors: (x, y, z, 1) × import = (-y, x, z + lift), a quarter turn about z
  // plus a lift along z.
  const Mat4 import = Rows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, lift, 1});
  M3Vertex v;
  v.position = {1, 2, 3};
  v.normal = {255, 0, 255};
  M3File m;
  m.Vertices(0, {v});
  m.root.boundsMin = {-1, -2, 0};
  m.root.boundsMax = {1000, 3, 2};
  m.root.radius = 7;
  std::array<float, 16> translate = fixtures::M3Identity();
  translate[12] = 5;
  translate[13] = 6;
  translate[14] = 7;
  m.root.inverseBinds = m.f.add("IREF", fixtures::M3Matrix(translate), 1);
  const Model model = Parsed(m.Finish(), import);
  ASSERT_EQ(model.vertices.size(), 1u);
  // (1, 2, 3) becomes (-2, 1, 3 + lift); the normal bytes (255, 0, 255) give (1, -1, 1), which
  // turns to (1, 1, 1).
  EXPECT_EQ(model.vertices[0].position, (Float3{-2, 1, 3 + lift}));
  EXPECT_EQ(model.vertices[0].normal, (Float3{1, 1, 1}));
  // The bounds are those of the turned box: x' = -y spans -3..2, y' = x spans -1..1000 and z is
  // lifted; the radius stays as stored.
  EXPECT_EQ(model.boundsMin, (Float3{-3, -1, lift}));
  EXPECT_EQ(model.boundsMax, (Float3{2, 1000, 2 + lift}));
  EXPECT_EQ(model.radius, 7.0f);
  // The inverse import has rows (0, -1, 0, 0), (1, 0, 0, 0), (0, 0, 1, 0), (0, 0, -lift, 1); times
  // the translation by (5, 6, 7) it gives the fourth row (5, 6, 7 - lift, 1).
  ASSERT_EQ(model.inverseBind.size(), 1u);
  // The inverse import first, then the file's matrix.
  EXPECT_EQ(model.inverseBind[0], Rows({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7 - lift, 1}));

  // A singular import: the first three rows vanish, the fourth row stays.
  const Mat4 flat = Rows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1});
  // The same blocks are finished again and only the import changes.
  EXPECT_EQ(Parsed(m.Finish(), flat).inverseBind[0],
            Rows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 1}));
}

TEST(ParseModel, BonesAreCopiedUnchanged) {
  M3File m;
  // Field order: name, parent, translation animation, translation, rotation animation, rotation,
  // scale animation, scale.
  fixtures::M3Bone bone{m.f.addText("Spine"),     3,  11,       {1, 2, 3}, 12,
                        {0.5f, 0.5f, 0.5f, 0.5f}, 13, {2, 2, 2}};
  m.root.bones = m.f.add("BONE", bone.Bytes(), 1);
  m.root.boneLookup = m.f.add("U16_", fixtures::U16Array({0, 9, 0xFFFF}), 3);
  // A quarter-turn import is passed, yet the translation, the rotation and the 0xFFFF lookup entry
  // come back untouched.
  const Model model = Parsed(m.Finish(), Rows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 1}));
  ASSERT_EQ(model.bones.size(), 1u);
  const BoneRec& b = model.bones[0];
  EXPECT_EQ(b.name, "Spine");
  EXPECT_EQ(b.parent, 3);
  EXPECT_EQ(std::tie(b.translationAnim, b.rotationAnim, b.scaleAnim),
            std::make_tuple(11u, 12u, 13u));
  EXPECT_EQ(b.translation, (Float3{1, 2, 3}));
  EXPECT_EQ(b.rotation, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(b.scale, (Float3{2, 2, 2}));
  EXPECT_EQ(model.boneLookup, (std::vector<uint16_t>{0, 9, 0xFFFF}));
}

TEST(ParseModel, BatchMaterialsGoThroughTheMaterialMap) {
  M3File m;
  m.Materials({"a.dds", "b.dds", "c.dds"});
  m.MaterialMap({{1, 2}, {2, 1}, {1, 7}, {1, 1}});
  // Map entries are (type, index) pairs; batch i names region i and map entry i, and the three
  // faces are copied as read.
  m.Division({}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {0, 1, 2});
  const Model model = Parsed(m.Finish());
  ASSERT_EQ(model.batches.size(), 5u);
  // Only type-1 entries whose index is below the 3 materials resolve, so entry 0 gives 2 and entry
  // 3 gives 1, and every other batch falls back to 0.
  const uint32_t expected[] = {2, 0 /* type 2 */, 0 /* material 7 of 3 */, 1, 0 /* no entry */};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(model.batches[i].material, expected[i]) << i;
    // The region index is copied even though the division has no regions.
    EXPECT_EQ(model.batches[i].region, i);
    EXPECT_EQ(model.batches[i].alpha, 1.0f);
  }
  EXPECT_EQ(model.faces, (std::vector<uint16_t>{0, 1, 2}));
}

TEST(ParseModel, MaterialImageTakesTheFirstNamedSlot) {
  M3File m;
  // Layer blocks: one with an empty path, and two named ones carrying the UV animation values 44
  // and 88.
  const M3Ref emptyPath = m.f.add("LAYR", fixtures::M3Layer{M3Ref{}, 5}.Bytes(), 1);
  const M3Ref named = m.f.add("LAYR", fixtures::M3Layer{m.f.addText("four.dds"), 44}.Bytes(), 1);
  const M3Ref eight = m.f.add("LAYR", fixtures::M3Layer{m.f.addText("eight.dds"), 88}.Bytes(), 1);
  fixtures::M3Material withSlot4;
  withSlot4.blend = 3;
  withSlot4.layers[0] = emptyPath;
  withSlot4.layers[4] = named;
  withSlot4.layers[8] = eight;
  fixtures::M3Material none;
  none.layers[0] = emptyPath;
  // A reference with a bad index counts as no image in slot 4.
  none.layers[4] = fixtures::M3FileBuilder::badIndex(1);
  none.layers[8] = eight;  // slot 8 is not looked at for materials
  m.root.materials = m.f.add("MAT_", fixtures::Concat({withSlot4.Bytes(), none.Bytes()}), 2);
  // Map entry 0 leads to material 0 and entry 1 to material 1.
  m.MaterialMap({{1, 0}, {1, 1}});
  // Emitter version 24 and ribbon version 9 are read; the damaged-reference test shows that
  // versions 23 and 8 yield nothing.
  m.root.emitters = m.f.add("PAR_", fixtures::M3Emitter{0, 1}.Bytes(), 1, 24);
  m.root.ribbons = m.f.add("RIB_", fixtures::M3Ribbon{0, 0, 1, 1}.Bytes(), 1, 9);
  const Model model = Parsed(m.Finish());
  ASSERT_EQ(model.materials.size(), 2u);
  EXPECT_EQ(model.materials[0].blend, 3u);
  EXPECT_EQ(model.materials[0].bitmap, "four.dds");
  EXPECT_EQ(model.materials[0].uvAnim, 44u);
  // Slot 0's path is empty and slot 4's reference is bad, so material 1 has no image and its UV
  // animation stays 0.
  EXPECT_EQ(model.materials[1].bitmap, "");
  EXPECT_EQ(model.materials[1].uvAnim, 0u);
  // Emitters and ribbons look at slots 0, 8, 4.
  ASSERT_EQ(model.emitters.size(), 1u);
  EXPECT_EQ(model.emitters[0].material, 1u);
  EXPECT_EQ(model.emitters[0].bitmap, "eight.dds");
  ASSERT_EQ(model.ribbons.size(), 1u);
  EXPECT_EQ(model.ribbons[0].bitmap, "eight.dds");
}

TEST(ParseModel, EmitterFieldsComeFromTheirOffsets) {
  fixtures::M3Emitter e;
  e.bone = 4;
  // Each float field gets a distinct value from 1 to 15, in the order checked below, so a field
  // read from a wrong offset shows as a mismatch.
  e.speed1 = 1, e.speed2 = 2, e.angleX = 3, e.angleY = 4, e.spreadX = 5, e.spreadY = 6;
  e.lifespan1 = 7, e.lifespan2 = 8, e.gravity = 9;
  e.scaleMidTime = 10, e.colorMidTime = 11, e.alphaMidTime = 12;
  e.scales = {13, 14, 15};
  e.colors = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  e.rateAnim = 16, e.rate = 17, e.length = 18, e.width = 19;
  e.reserved1 = 20, e.reserved2 = 21, e.cellStart = 22, e.cellEnd = 23;
  e.columns = 24, e.rows = 25;
  M3File m;
  m.root.emitters = m.f.add("PAR_", e.Bytes(), 1, 24);
  const Model model = Parsed(m.Finish());
  ASSERT_EQ(model.emitters.size(), 1u);
  const Emitter& got = model.emitters[0];
  EXPECT_EQ(got.bone, 4u);
  // With no material map the material stays 0 and no bitmap is found.
  EXPECT_EQ(got.material, 0u);
  EXPECT_EQ(got.bitmap, "");
  const float floats[] = {got.speed1,    got.speed2,       got.angleX,       got.angleY,
                          got.spreadX,   got.spreadY,      got.lifespan1,    got.lifespan2,
                          got.gravity,   got.scaleMidTime, got.colorMidTime, got.alphaMidTime,
                          got.scales[0], got.scales[1],    got.scales[2]};
  for (size_t i = 0; i < std::size(floats); ++i) EXPECT_EQ(floats[i], i + 1.0f) << i;
  EXPECT_EQ(got.colors, e.colors);
  EXPECT_EQ(std::tie(got.rateAnim, got.rate, got.length, got.width),
            std::make_tuple(16u, 17.0f, 18.0f, 19.0f));
  EXPECT_EQ(
      std::tie(got.reserved1, got.reserved2, got.cellStart, got.cellEnd, got.columns, got.rows),
      std::make_tuple(20u, 21u, uint8_t{22}, uint8_t{23}, uint16_t{24}, uint16_t{25}));
  // A default emitter has rateAnim 0xFFFFFFFF, so the 16 above was read from the file, not left at
  // its default.
  EXPECT_EQ(Emitter{}.rateAnim, 0xFFFFFFFFu);
}

TEST(ParseModel, DamagedReferencesGiveEmptyParts) {
  using B = fixtures::M3FileBuilder;
  // Each case damages one reference in an otherwise empty file; Parse must still succeed, and only
  // the named part must come out empty.
  const struct {
    const char* name;
    void (*damage)(M3File&);
    size_t (*size)(const Model&);
  } cases[] = {
      {"emitter version 23",
       [](M3File& m) { m.root.emitters = m.f.add("PAR_", fixtures::M3Emitter{}.Bytes(), 1, 23); },
       [](const Model& x) { return x.emitters.size(); }},
      {"ribbon version 8",
       [](M3File& m) { m.root.ribbons = m.f.add("RIB_", fixtures::M3Ribbon{}.Bytes(), 1, 8); },
       [](const Model& x) { return x.ribbons.size(); }},
      {"bones: bad index", [](M3File& m) { m.root.bones = B::badIndex(1); },
       [](const Model& x) { return x.bones.size(); }},
      {"bones: count past the file",
       [](M3File& m) {
         // 2^31 - 1 bone records of 160 bytes run far past a block that holds one.
         m.root.bones = {0x7FFFFFFF, m.f.add("BONE", ByteVec(160), 1).index};
       },
       [](const Model& x) { return x.bones.size(); }},
      {"vertices: bad index", [](M3File& m) { m.root.vertexData = B::badIndex(64); },
       [](const Model& x) { return x.vertices.size(); }},
      {"vertices: 2^32 - 1 bytes",
       [](M3File& m) {
         m.root.vertexData = {0xFFFFFFFF, m.f.add("U8__", ByteVec(64), 64).index};
       },
       [](const Model& x) { return x.vertices.size(); }},
      {"division: bad index", [](M3File& m) { m.root.divisions = B::badIndex(1); },
       [](const Model& x) { return x.faces.size() + x.regions.size() + x.batches.size(); }},
      {"inverse binds: bad index", [](M3File& m) { m.root.inverseBinds = B::badIndex(2); },
       [](const Model& x) { return x.inverseBind.size(); }},
      {"materials: count past the file",
       [](M3File& m) {
         // 0x40000000 records of 340 bytes come to 85 × 2^32 bytes, which is 0 in 32-bit
         // arithmetic; the count must still be rejected.
         m.root.materials = {0x40000000, m.f.add("MAT_", ByteVec(340), 1).index};
       },
       [](const Model& x) { return x.materials.size(); }},
      {"regions: bad index",
       [](M3File& m) {
         // The division itself is sound and only its regions reference is bad, so only the regions
         // are checked.
         fixtures::M3Division d;
         d.regions = B::badIndex(3);
         m.root.divisions = m.f.add("DIV_", d.Bytes(), 1);
       },
       [](const Model& x) { return x.regions.size(); }},
  };
  for (const auto& c : cases) {
    M3File m;
    c.damage(m);
    Model model;
    EXPECT_TRUE(Parse(m.Finish(), model)) << c.name;
    EXPECT_EQ(c.size(model), 0u) << c.name;
  }
}

TEST(ParseModel, DivisionCutByTheEndOfTheFileIsAbsent) {
  // The division is the last block of the file: cut by 4 bytes it is absent, and its faces
  // are not read although they lie inside the file.
  M3File m;
  fixtures::M3Division d;
  d.faces = m.f.add("U16_", fixtures::U16Array({0, 1, 2}), 3);
  // Taken before the two adds below: the root gets index entryCount() and the division the one
  // after it.
  m.root.divisions = {1, m.f.entryCount() + 1};
  const M3Ref root = m.f.add("MODL", m.root.Bytes(), 1);
  m.f.add("DIV_", d.Bytes(), 1);
  fixtures::M3FileBuilder::Knobs tableFirst;
  tableFirst.tableFirst = true;
  // With the table first, the division block added last ends the file.
  const ByteVec whole = m.f.finish(root.index, tableFirst);
  EXPECT_EQ(Parsed(whole).faces.size(), 3u);
  const ByteVec cut(whole.begin(), whole.end() - 4);
  EXPECT_TRUE(Parsed(cut).faces.empty());
}

TEST(ParseModel, SampleFileParsesWhole) {
  fixtures::M3SampleOptions o;
  // Ten vertices over three regions split as 3, 3 and 4.
  o.vertices = 10;
  o.regions = 3;
  o.bones = 4;
  const Model model = Parsed(fixtures::M3SampleFile(o));
  EXPECT_EQ(model.vertices.size(), 10u);
  EXPECT_EQ(model.regions.size(), 3u);
  EXPECT_EQ(model.vertexRegion, (std::vector<uint16_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(model.batches.size(), 3u);
  EXPECT_EQ(model.faces.size(), 9u);
  EXPECT_EQ(model.bones.size(), 4u);
  EXPECT_EQ(model.bones[3].name, "Bone3");
  // Bone 3's parent is bone 2.
  EXPECT_EQ(model.bones[3].parent, 2);
  EXPECT_EQ(model.inverseBind.size(), 4u);
  EXPECT_EQ(model.boneLookup.size(), 4u);
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].bitmap, "Textures\\Sample.dds");
  EXPECT_EQ(model.materials[0].uvAnim, 77u);
  EXPECT_EQ(model.materials[0].blend, 2u);
  ASSERT_EQ(model.emitters.size(), 1u);
  EXPECT_EQ(model.emitters[0].bitmap, "Textures\\Sample.dds");
  EXPECT_EQ(model.emitters[0].rateAnim, 99u);
  ASSERT_EQ(model.ribbons.size(), 1u);
  EXPECT_EQ(model.ribbons[0].length, 64.0f);
}

}  // namespace
}  // namespace qvt::modern::assets::m3
