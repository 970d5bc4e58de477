// One golden record per record the legacy model and skin writers produce (particle emitter,
// ribbon emitter, bone, skin submesh and texture unit). Every field of the source model has a
// value of its own, the expected bytes are written out field by field from the record layout,
// and every byte of the record is compared: a field read from the wrong place, two fields
// swapped or a constant changed moves a byte. Offsets into the image are followed to the
// data they name, and that data must lie in the order the fields name it.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "formats/m2_layout.h"
#include "models/m2_build.h"
#include "models/m2_skin.h"

namespace qvt::modern::assets::m3 {
namespace {

namespace h = structure::m2::header;
using Bytes = std::vector<uint8_t>;
using common::ByteReader;
using common::ByteView;

Bytes F32s(std::initializer_list<float> values) {
  Bytes b;
  common::ByteWriter w(b);
  for (const float v : values) w.F32(v);
  return b;
}
Bytes U16s(std::initializer_list<uint16_t> values) {
  Bytes b;
  common::ByteWriter w(b);
  for (const uint16_t v : values) w.U16(v);
  return b;
}
Bytes U32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  common::ByteWriter w(b);
  for (const uint32_t v : values) w.U32(v);
  return b;
}

// A piece of data appended to the image: where it starts, how long it is.
struct Piece {
  uint32_t at;
  uint32_t size;
};

// The keys of one sequence of a track: u32 times and their value bytes.
struct Keys {
  Bytes times;
  Bytes values;
  uint32_t count;
};

// The expected record: plain bytes at their offsets, and the fields that hold offsets into
// the image, which are followed instead of compared. Fields are declared in record order.
class GoldenRecord {
 public:
  explicit GoldenRecord(size_t size) : bytes_(size, 0), followed_(size, false) {}

  GoldenRecord& Put(uint32_t at, const Bytes& b) {
    std::copy(b.begin(), b.end(), bytes_.begin() + at);
    return *this;
  }
  GoldenRecord& U16(uint32_t at, uint16_t v) { return Put(at, U16s({v})); }
  GoldenRecord& U32(uint32_t at, uint32_t v) { return Put(at, U32s({v})); }
  GoldenRecord& F32(uint32_t at, std::initializer_list<float> v) { return Put(at, F32s(v)); }

  // A TrackRef with one key per sequence sharing one time 0 and one value (S sequences).
  GoldenRecord& Static(uint32_t at, const Bytes& value, uint32_t sequences) {
    Head(at, 0, sequences);
    items_.push_back({Item::kStatic, at, {{U32s({0}), value, 1}}, sequences});
    return *this;
  }
  // A TrackRef of interpolated keys, one optional key list per sequence.
  GoldenRecord& Keyed(uint32_t at, const std::vector<std::optional<Keys>>& perSequence) {
    Head(at, 1, static_cast<uint32_t>(perSequence.size()));
    Item item{Item::kKeyed, at, {}, static_cast<uint32_t>(perSequence.size())};
    for (const auto& keys : perSequence) item.keys.push_back(keys.value_or(Keys{{}, {}, 0}));
    items_.push_back(std::move(item));
    return *this;
  }
  // An FBlock: u16 times, then the values.
  GoldenRecord& FBlock(uint32_t at, const Bytes& times, const Bytes& values, uint32_t valueCount) {
    U32(at, static_cast<uint32_t>(times.size() / 2)).U32(at + 8, valueCount);
    Follow(at + 4).Follow(at + 12);
    items_.push_back({Item::kFBlock, at, {{times, values, valueCount}}, 0});
    return *this;
  }
  // An ArrayRef {count, offset} whose elements are `elements`.
  GoldenRecord& Array(uint32_t at, uint32_t count, const Bytes& elements) {
    U32(at, count);
    Follow(at + 4);
    items_.push_back({Item::kArray, at, {{{}, elements, count}}, 0});
    return *this;
  }

  // Compares the record at `record` in `image`; returns the pieces of data its fields name,
  // in field order, each of which must start where the one before it ends (padded to 16).
  std::vector<Piece> Check(const Bytes& image, uint64_t record) const {
    ByteReader r(ByteView(image.data(), image.size()));
    for (size_t i = 0; i < bytes_.size(); ++i) {
      if (!followed_[i]) {
        EXPECT_EQ(image.at(record + i), bytes_[i]) << "record byte 0x" << std::hex << i;
      }
    }
    std::vector<Piece> pieces;
    const auto expectAt = [&](uint32_t at, const Bytes& want, const char* what, uint32_t field) {
      ASSERT_LE(uint64_t{at} + want.size(), image.size()) << what << " of field 0x" << std::hex << field;
      EXPECT_EQ(Bytes(image.begin() + at, image.begin() + at + want.size()), want)
          << what << " of field 0x" << std::hex << field;
      pieces.push_back({at, static_cast<uint32_t>(want.size())});
    };
    for (const Item& item : items_) {
      const uint64_t at = record + item.at;
      switch (item.kind) {
        case Item::kFBlock:
          expectAt(r.U32At(at + 4), item.keys[0].times, "times", item.at);
          expectAt(r.U32At(at + 12), item.keys[0].values, "values", item.at);
          break;
        case Item::kArray:
          expectAt(r.U32At(at + 4), item.keys[0].values, "elements", item.at);
          break;
        case Item::kStatic:
        case Item::kKeyed: {
          const uint32_t timeRefs = r.U32At(at + 8), valueRefs = r.U32At(at + 16);
          uint32_t sharedTime = 0, sharedValue = 0;
          for (uint32_t j = 0; j < item.sequences; ++j) {
            const Keys& keys = item.kind == Item::kStatic ? item.keys[0] : item.keys[j];
            const uint32_t timesAt = r.U32At(timeRefs + 8ull * j + 4), valuesAt = r.U32At(valueRefs + 8ull * j + 4);
            EXPECT_EQ(r.U32At(timeRefs + 8ull * j), keys.count) << "field 0x" << std::hex << item.at << " seq " << j;
            EXPECT_EQ(r.U32At(valueRefs + 8ull * j), keys.count) << "field 0x" << std::hex << item.at << " seq " << j;
            if (keys.count == 0) {
              EXPECT_EQ(timesAt, 0u);
              EXPECT_EQ(valuesAt, 0u);
            } else if (item.kind == Item::kStatic && j > 0) {
              EXPECT_EQ(timesAt, sharedTime);  // one time and one value for the whole track
              EXPECT_EQ(valuesAt, sharedValue);
            } else {
              expectAt(timesAt, keys.times, "key times", item.at);
              expectAt(valuesAt, keys.values, "key values", item.at);
              sharedTime = timesAt;
              sharedValue = valuesAt;
            }
          }
          pieces.push_back({timeRefs, 8 * item.sequences});
          pieces.push_back({valueRefs, 8 * item.sequences});
          break;
        }
      }
    }
    for (size_t k = 1; k < pieces.size(); ++k) {
      EXPECT_EQ(pieces[k].at, End({pieces[k - 1]})) << "data piece " << k << " does not follow the one before it";
      const uint64_t end = uint64_t{pieces[k - 1].at} + pieces[k - 1].size;
      for (uint64_t i = end; i < pieces[k].at && i < image.size(); ++i) {
        EXPECT_EQ(image[i], 0) << "padding byte 0x" << std::hex << i << " before data piece " << std::dec << k;
      }
    }
    return pieces;
  }

  // Where the next append after these pieces starts.
  static uint32_t End(const std::vector<Piece>& pieces) {
    if (pieces.empty()) return 0;
    return (pieces.back().at + pieces.back().size + 15) / 16 * 16;
  }

 private:
  struct Item {
    enum Kind { kStatic, kKeyed, kFBlock, kArray } kind;
    uint32_t at;
    std::vector<Keys> keys;
    uint32_t sequences;
  };

  void Head(uint32_t at, uint16_t interpolation, uint32_t sequences) {
    U16(at, interpolation).U16(at + 2, 0xFFFF).U32(at + 4, sequences).U32(at + 12, sequences);
    Follow(at + 8).Follow(at + 16);
  }
  GoldenRecord& Follow(uint32_t at) {
    std::fill(followed_.begin() + at, followed_.begin() + at + 4, true);
    return *this;
  }

  Bytes bytes_;
  std::vector<bool> followed_;
  std::vector<Item> items_;
};

// ---- the model the M2 goldens are written from ----

constexpr uint32_t kSequences = 2;

// Three bones (a root, its child, a grandchild); emitter 1 sits on bone 1 and turns it by 90
// degrees about X; ribbon 0 sits on bone 2, which has baked keys in sequence 1 only.
// Emitter 0 names the bone just past the last one: it is written on bone 0 at (0, 0, 0).
struct M2Source {
  Model model;
  BakeResult baked;
  const float colour[3] = {255.0f, 51.0f, 0.0f};

  M2Source() {
    model.bones.resize(3);
    model.bones[0].parent = -1;
    model.bones[1].parent = 0;
    model.bones[2].parent = 1;
    model.inverseBind.assign(3, common::Mat4::Identity());
    model.materials.resize(2);
    model.materials[0].bitmap = "A.dds";
    model.materials[1].blend = 2;
    model.materials[1].bitmap = "B.dds";

    Emitter decoy;
    decoy.bone = 3;
    decoy.bitmap = "Decoy.dds";
    Emitter e;
    e.bone = 1;
    e.material = 1;
    e.bitmap = "fx/Spark.dds";
    e.speed1 = 2.0f;
    e.speed2 = 6.0f;
    e.lifespan1 = 1.0f;
    e.lifespan2 = 4.0f;
    e.angleX = 90.0f;
    e.spreadX = 0.75f;
    e.spreadY = 0.25f;
    e.gravity = 9.5f;
    e.scaleMidTime = 0.25f;
    e.colorMidTime = 0.5f;
    e.alphaMidTime = 0.75f;
    e.scales = {1.5f, 2.5f, 3.5f};
    e.colors = {{{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}}};
    e.rate = 12.5f;
    e.rateAnim = 17;
    e.length = 7.0f;
    e.width = 3.0f;
    e.reserved1 = 0x11111111;
    e.reserved2 = 0x22222222;
    e.rows = 2;
    e.columns = 4;
    e.cellStart = 1;
    e.cellEnd = 3;
    model.emitters = {decoy, e};
    // Ribbon 0 names the material just past the last one: material 0, and no texture of its own.
    model.ribbons = {{0, 2, "", 1.0f, 1.0f}, {2, 1, "Trail.dds", 2.0f, 0.5f}};

    baked.seqs = {{0, 1000, 0.0f}, {5, 500, 0.0f}};
    baked.pivots = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    baked.boneKeys.assign(3, std::vector<std::optional<BakedKeys>>(kSequences));
    BakedKeys keys;
    keys.times = {0, 250};
    keys.translations = {{0.5f, 0, 0}, {1, 0, 0}};
    keys.rotations = {{0, 0, 0, 1}, {0, 0, 1, 0}};
    keys.scales = {{1, 1, 1}, {2, 2, 2}};
    baked.boneKeys[2][1] = keys;
    baked.emitterRates.resize(2);
    baked.emitterRates[1] = {std::nullopt, BakedScalar{{0, 100}, {3.0f, 4.0f}}};
  }

  Bytes Build() const {
    Bytes out;
    BuildM2(model, "golden", "Tex\\", baked, colour, out, nullptr);
    return out;
  }
};

uint32_t HeaderOffset(const Bytes& image, uint32_t field) { return ByteReader(image).U32At(field + 4); }

TEST(GoldenRecords, ParticleEmitter) {
  const M2Source source;
  const Bytes image = source.Build();
  ByteReader r(image);
  ASSERT_EQ(r.U32At(h::kParticles), 2u);
  const uint32_t records = HeaderOffset(image, h::kParticles);

  // Texture 2 is the decoy's, texture 3 the spark's (after the two material textures).
  GoldenRecord g(476);
  g.U32(0x000, 1).U32(0x004, 0x20000).F32(0x008, {4, 5, 6}).U16(0x014, 1).U16(0x016, 3);
  g.Put(0x028, {3, 1}).U16(0x030, 2).U16(0x032, 4);
  g.Static(0x034, F32s({4.0f}), kSequences);         // (2 + 6) / 2
  g.Static(0x048, F32s({1.0f}), kSequences);         // speed variation
  g.Static(0x05C, F32s({0.75f}), kSequences);        // vertical range: the x spread
  g.Static(0x070, F32s({3.1415927f}), kSequences);   // horizontal range
  g.Static(0x084, F32s({-9.5f}), kSequences);        // gravity, negated
  g.Static(0x098, F32s({2.5f}), kSequences);         // (1 + 4) / 2
  g.F32(0x0AC, {1.5f});                               // (4 - 1) / 2
  // The rate: baked keys in sequence 1; sequence 0 gets one key of the static rate.
  g.Keyed(0x0B0, {Keys{U32s({0}), F32s({12.5f}), 1}, Keys{U32s({0, 100}), F32s({3.0f, 4.0f}), 2}});
  g.Static(0x0C8, F32s({7.0f}), kSequences);         // area length
  g.Static(0x0DC, F32s({3.0f}), kSequences);         // area width
  g.Static(0x0F0, F32s({0.0f}), kSequences);         // z source
  // Colours: red, green, blue of each key (stored blue, green, red) times the particle
  // colour / 255; alphas as a * 32767 / 255; mid times x * 32767 truncated.
  g.FBlock(0x104, U16s({0, 16383, 32767}),
           F32s({30 * 255.0f / 255.0f, 20 * 51.0f / 255.0f, 0, 70 * 255.0f / 255.0f, 60 * 51.0f / 255.0f, 0,
                 110 * 255.0f / 255.0f, 100 * 51.0f / 255.0f, 0}),
           3);
  g.FBlock(0x114, U16s({0, 24575, 32767}), U16s({40 * 32767 / 255, 80 * 32767 / 255, 120 * 32767 / 255}), 3);
  g.FBlock(0x124, U16s({0, 8191, 32767}), F32s({1.5f, 1.5f, 2.5f, 2.5f, 3.5f, 3.5f}), 3);
  g.FBlock(0x13C, U16s({0, 32767 / 2, 32767}), U16s({1, 2, 3}), 3);  // head cells 1..3
  g.FBlock(0x14C, U16s({0, 32767}), U16s({1, 1}), 2);               // tail cells
  g.F32(0x164, {1.0f}).F32(0x168, {1.0f, 1.0f}).F32(0x170, {1.0f});
  g.U16(0x1C8 + 2, 0xFFFF);  // enabled: the empty track
  // Emitter 1's data ends the emitters' data; the records follow as one block.
  EXPECT_EQ(records, GoldenRecord::End(g.Check(image, records + 476)));

  // Emitter 0 names no bone: bone 0, no pivot.
  EXPECT_EQ(r.U16At(records + 0x14), 0);
  EXPECT_EQ(Bytes(image.begin() + records + 8, image.begin() + records + 20), Bytes(12, 0));
}

TEST(GoldenRecords, RibbonEmitterAfterTheWholeParticleBlock) {
  const M2Source source;
  const Bytes image = source.Build();
  ByteReader r(image);
  ASSERT_EQ(r.U32At(h::kRibbons), 2u);
  GoldenRecord g(176);
  g.U32(0x00, 0xFFFFFFFF).U32(0x04, 2).F32(0x08, {7, 8, 9});
  g.Array(0x14, 1, U16s({4}));  // its own texture, after the decoy's and the spark's
  g.Array(0x1C, 1, U16s({1}));  // material 1
  g.Static(0x24, F32s({255.0f / 255.0f, 51.0f / 255.0f, 0.0f / 255.0f}), kSequences);
  g.Static(0x38, U16s({32767}), kSequences);
  g.Static(0x4C, F32s({0.5f * 2.0f}), kSequences);
  g.Static(0x60, F32s({0.495f * 2.0f}), kSequences);
  g.F32(0x74, {30.0f}).F32(0x78, {0.5f}).F32(0x7C, {0.0f}).U16(0x80, 1).U16(0x82, 1);
  g.Static(0x84, U16s({0}), kSequences);  // texture slot
  g.Static(0x98, Bytes{1}, kSequences);   // visible
  g.U16(0xAC, 0).U16(0xAE, 0xFFFF);
  const uint32_t records = HeaderOffset(image, h::kRibbons);
  const std::vector<Piece> data = g.Check(image, records + 176);
  EXPECT_EQ(records, GoldenRecord::End(data));
  // Ribbon 0's first datum follows the particle records; its material is 0.
  EXPECT_EQ(r.U32At(records + 0x18), GoldenRecord::End({{HeaderOffset(image, h::kParticles), 2 * 476}}));
  EXPECT_EQ(r.U32At(records + 0x1C), 1u);
  EXPECT_EQ(r.U16At(r.U32At(records + 0x20)), 0);
}

// A rotation component c is stored as round(c * 32767) + 32767.
Bytes Rotation(std::initializer_list<float> xyzw) {
  Bytes b;
  common::ByteWriter w(b);
  for (const float c : xyzw) w.U16(static_cast<uint16_t>(std::lround(c * 32767.0f) + 32767));
  return b;
}

TEST(GoldenRecords, BonesAndKeyBoneLookup) {
  const M2Source source;
  const Bytes image = source.Build();
  ByteReader r(image);
  ASSERT_EQ(r.U32At(h::kBones), 3u);
  const uint32_t bones = HeaderOffset(image, h::kBones);
  const auto common = [](GoldenRecord& g, int16_t parent, std::initializer_list<float> pivot) {
    g.U32(0, 0xFFFFFFFF).U32(4, 0x200).U16(8, static_cast<uint16_t>(parent)).F32(76, pivot);
  };

  // Bone 1: no keys, turned by its emitter's 90 degrees about X: the quaternion of
  // Rx(90) is (sin 45, 0, 0, cos 45), the same rotation in every sequence.
  GoldenRecord turned(88);
  common(turned, 0, {4, 5, 6});
  turned.U16(16 + 2, 0xFFFF).U16(56 + 2, 0xFFFF);  // translation and scale: empty tracks
  turned.Static(36, Rotation({0.70710678f, 0, 0, 0.70710678f}), kSequences);
  const std::vector<Piece> turnedData = turned.Check(image, bones + 88);

  // Bone 2: keys in sequence 1 only; the rotations are compressed as baked.
  GoldenRecord keyed(88);
  common(keyed, 1, {7, 8, 9});
  const Bytes times = U32s({0, 250});
  keyed.Keyed(16, {std::nullopt, Keys{times, F32s({0.5f, 0, 0, 1, 0, 0}), 2}});
  keyed.Keyed(36, {std::nullopt, Keys{times, Rotation({0, 0, 0, 1, 0, 0, 1, 0}), 2}});
  keyed.Keyed(56, {std::nullopt, Keys{times, F32s({1, 1, 1, 2, 2, 2}), 2}});
  const std::vector<Piece> keyedData = keyed.Check(image, bones + 2 * 88);
  ASSERT_FALSE(keyedData.empty());
  EXPECT_EQ(keyedData.front().at, GoldenRecord::End(turnedData));  // bone 1's data, then bone 2's
  EXPECT_EQ(bones, GoldenRecord::End(keyedData));                  // then the records

  // Bone 0: a root with nothing at all (emitter 0 names no bone, so turns none).
  GoldenRecord root(88);
  common(root, -1, {1, 2, 3});
  root.U16(16 + 2, 0xFFFF).U16(36 + 2, 0xFFFF).U16(56 + 2, 0xFFFF);
  EXPECT_TRUE(root.Check(image, bones).empty());

  // The key-bone lookup: one entry naming no bone.
  EXPECT_EQ(r.U32At(h::kKeyBoneLookup), 1u);
  EXPECT_EQ(r.I16At(HeaderOffset(image, h::kKeyBoneLookup)), -1);
}

// ---- skin ----

TEST(GoldenRecords, SkinSubmeshAndTextureUnit) {
  Model m;
  // Vertices 2..5 belong to region 2; the others are far away and must not count.
  const std::array<float, 3> positions[] = {{50, 50, 50}, {60, 60, 60}, {0, 0, 0},
                                            {4, 0, 0},    {0, 8, 0},    {4, 8, 12}, {70, 70, 70}};
  // Region 2's vertices use 2, 3, 2 and 3 weights: 3 influences (and never 2 zero weights
  // less than that).
  const std::array<uint8_t, 4> weights[] = {{64, 64, 64, 63}, {64, 64, 64, 63}, {128, 127, 0, 0},
                                            {85, 85, 85, 0},   {100, 155, 0, 0}, {100, 100, 55, 0},
                                            {64, 64, 64, 63}};
  for (size_t i = 0; i < std::size(positions); ++i) {
    Vertex v;
    v.position = positions[i];
    v.weights = weights[i];
    m.vertices.push_back(v);
  }
  m.faces.assign(15, 0);
  Region r2;
  r2.firstVertex = 2;
  r2.vertexCount = 4;
  r2.firstIndex = 6;
  r2.indexCount = 9;
  r2.boneCount = 5;
  r2.firstBoneLookup = 7;
  m.regions = {Region{}, Region{}, r2};
  m.batches = {{0, 0, 0.25f}, {2, 3, 0.5f}};
  Bytes skin;
  BuildSkin(m, skin);
  ByteReader r(skin);
  ASSERT_EQ(r.U32At(28), 3u);
  ASSERT_EQ(r.U32At(36), 2u);

  // Centre: the mean of (0,0,0), (4,0,0), (0,8,0), (4,8,12); radius: the farthest of them.
  Bytes submesh = U16s({0, 0, 2, 4, 6, 9, 5, 7, 3, 0});
  const Bytes centre = F32s({2, 4, 3});
  submesh.insert(submesh.end(), centre.begin(), centre.end());
  submesh.insert(submesh.end(), centre.begin(), centre.end());
  const Bytes radius = F32s({std::sqrt(2.0f * 2.0f + 4.0f * 4.0f + 9.0f * 9.0f)});
  submesh.insert(submesh.end(), radius.begin(), radius.end());
  const uint32_t submeshes = r.U32At(32);
  EXPECT_EQ(Bytes(skin.begin() + submeshes + 2 * 48, skin.begin() + submeshes + 3 * 48), submesh);

  // Batch 1: region 2, material 3, the second distinct alpha below 1 (colour 1).
  const Bytes unit = {0, 0, 0, 0, 2, 0, 2, 0, 1, 0, 3, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 3, 0};
  const uint32_t units = r.U32At(40);
  EXPECT_EQ(Bytes(skin.begin() + units + 24, skin.begin() + units + 48), unit);
  const Bytes first = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(skin.begin() + units, skin.begin() + units + 24), first);
}

// Each 16-bit field of a submesh, and the colour index, on its own decides whether the skin
// can hold the model.
TEST(LegacySkinLimits, EachSixteenBitFieldOnItsOwn) {
  for (uint32_t Region::*field : {&Region::firstVertex, &Region::vertexCount, &Region::firstIndex,
                                  &Region::indexCount}) {
    for (const uint32_t value : {0xFFFFu, 0x10000u}) {
      Model m;
      m.regions.resize(1);
      m.regions[0].*field = value;
      EXPECT_EQ(FitsLegacySkin(m), value == 0xFFFF) << value;
    }
  }
  // Colour indexes run to 0xFFFE (0xFFFF names none): 65,535 distinct alphas fit, one more not.
  for (const uint32_t alphas : {0xFFFFu, 0x10000u}) {
    Model m;
    for (uint32_t i = 0; i < alphas; ++i) m.batches.push_back({0, 0, static_cast<float>(i) / 131072.0f});
    EXPECT_EQ(FitsLegacySkin(m), alphas == 0xFFFF) << alphas;
  }
}

}  // namespace
}  // namespace qvt::modern::assets::m3
