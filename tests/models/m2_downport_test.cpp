// The in-place downport of modern MD20 images: one whole image converted and compared byte
// for byte with the legacy image written out field by field, the refusals, and the sequence
// rules on their own.

#include "models/m2_downport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/m2_builder.h"
#include "formats/m2_layout.h"
#include "models/m2_downport_steps.h"

namespace qvt::modern::assets::m2 {
namespace {

using fixtures::ByteVec;
using fixtures::Md20Builder;
using fixtures::ModernSequence;
using fixtures::Payload;
using fixtures::TextureRecord;
namespace header = structure::m2::header;
namespace particle = structure::m2::particle;
namespace ribbon = structure::m2::ribbon;

void PutU16(ByteVec& bytes, size_t at, uint16_t v) { structure::m2::StoreU16LE(bytes.data() + at, v); }
void PutU32(ByteVec& bytes, size_t at, uint32_t v) { structure::m2::StoreU32LE(bytes.data() + at, v); }
void PutF32(ByteVec& bytes, size_t at, float v) { structure::m2::StoreF32LE(bytes.data() + at, v); }
void Put(ByteVec& bytes, size_t at, const ByteVec& part) { std::memcpy(bytes.data() + at, part.data(), part.size()); }

void ExpectBytes(const ByteVec& got, const ByteVec& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], want[i]) << "first difference at byte 0x" << std::hex << i;
  }
}

// Fixed places of the golden image's arrays.
constexpr uint32_t kTextures = 0x140;
constexpr uint32_t kMaterials = 0x160;
constexpr uint32_t kSequences = 0x170;
constexpr uint32_t kLookup = 0x2C0;        // 188 u16 entries, to 0x438
constexpr uint32_t kCameras = 0x440;       // 2 x 116
constexpr uint32_t kCells = 0x540;         // head {5, 4, 3}, tail {0x8001, 2}, p1 head {5}
constexpr uint32_t kGravity = 0x560;       // p0: 3 per-sequence entries; p1: 1
constexpr uint32_t kGravityKeys = 0x580;   // 4 keys of 4 bytes
constexpr uint32_t kRibbonIndexes = 0x5A0;
constexpr uint32_t kRibbons = 0x600;       // 2 x 176
constexpr uint32_t kParticles = 0x800;     // 3 x 492, to 0xDC4
constexpr uint32_t kImageSize = 0xDC4;

ByteVec Camera(uint32_t i) {
  ByteVec c(116, 0xEE);  // bytes 96..115: the field-of-view track
  PutU32(c, 0, i + 1);
  PutF32(c, 4, 100.0f + static_cast<float>(i));
  PutF32(c, 8, 0.25f);
  for (size_t k = 12; k < 96; ++k) c[k] = static_cast<uint8_t>(0x40 + k + i);
  return c;
}

ByteVec Particle(uint32_t i, uint32_t flags, uint16_t texture, uint8_t blend, uint16_t rows, uint16_t columns) {
  ByteVec p(492, 0);
  PutU32(p, 0, 0x1000 + i);
  PutU32(p, particle::kFlags, flags);
  PutU16(p, particle::kTexture, texture);
  p[particle::kBlendMode] = blend;
  PutU16(p, particle::kRows, rows);
  PutU16(p, particle::kColumns, columns);
  for (size_t k = 0x174; k < 0x1C8; ++k) p[k] = static_cast<uint8_t>(k * 7 + i);
  for (size_t k = 476; k < 492; ++k) p[k] = static_cast<uint8_t>(0xA0 + i);  // modern-only tail
  return p;
}

struct Golden {
  ByteVec input;
  ByteVec expected;
};

Golden BuildGolden() {
  Md20Builder b(274);
  b.SetArray(header::kTextures, 2, Payload().Raw(TextureRecord(0, 0, 0, 0)).Raw(TextureRecord(1, 0, 0, 0)),
             kTextures);
  b.SetArray(header::kMaterials, 1, Payload().U16(0).U16(2), kMaterials);

  // Sequence 0 holds legacy id 41; 550 has no legacy id and keeps its keys outside the file.
  const struct {
    uint16_t id;
    uint32_t flags;
  } seqs[] = {{41, 0x20}, {550, 0}, {574, 0x20}, {548, 0x20}, {552, 0x20}};
  Payload sequences;
  for (uint16_t i = 0; i < 5; ++i) sequences.Raw(ModernSequence(seqs[i].id, seqs[i].flags, 100 + i, 999));
  b.SetArray(header::kSequences, 5, sequences, kSequences);
  ByteVec lookup(188 * 2, 0xFF);
  PutU16(lookup, 2 * 41, 0);
  PutU16(lookup, 2 * 43, 1);
  b.SetArray(header::kSequenceLookup, 188, lookup, kLookup);

  b.SetArray(header::kCameras, 2, Payload().Raw(Camera(0)).Raw(Camera(1)), kCameras);

  b.Put(kCells, Payload().U16(5).U16(4).U16(3).U16(0x8001).U16(2).U16(5));
  b.Put(kGravity, Payload()
                      .U32(1).U32(kGravityKeys)        // sequence 0 (0x20): converted
                      .U32(1).U32(kGravityKeys + 4)    // sequence 1 (no 0x20): kept
                      .U32(1).U32(kGravityKeys + 8)    // sequence 2 (0x20): converted
                      .U32(1).U32(kGravityKeys + 12));  // particle 1, sequence 0
  b.Put(kGravityKeys, Payload()
                          .U8(0).U8(0).U16(100)
                          .U8(0).U8(0).U16(100)
                          .U8(0).U8(0).U16(static_cast<uint16_t>(-100))
                          .U8(127).U8(127).U16(static_cast<uint16_t>(-50)));
  b.Put(kRibbonIndexes, Payload().U16(1).U16(2).U16(0).U16(1));

  ByteVec r0(176, 0x11);
  PutU32(r0, ribbon::kTextures, 2);
  PutU32(r0, ribbon::kTextures + 4, kRibbonIndexes);
  PutU32(r0, ribbon::kMaterials, 2);
  PutU32(r0, ribbon::kMaterials + 4, kRibbonIndexes + 4);
  ByteVec r1(176, 0x22);
  PutU32(r1, ribbon::kTextures, 1);
  PutU32(r1, ribbon::kTextures + 4, 0);           // offset 0: never filled
  PutU32(r1, ribbon::kMaterials, 3);
  PutU32(r1, ribbon::kMaterials + 4, kImageSize);  // past the end
  b.SetArray(header::kRibbons, 2, Payload().Raw(r0).Raw(r1), kRibbons);

  ByteVec p0 = Particle(0, particle::kFlagPackedTexture | particle::kFlagCompressedGravity, 0x0421, 6, 2, 2);
  PutU32(p0, particle::kHeadCells + 8, 3);
  PutU32(p0, particle::kHeadCells + 12, kCells);
  PutU32(p0, particle::kTailCells + 8, 2);
  PutU32(p0, particle::kTailCells + 12, kCells + 6);
  PutU32(p0, particle::kGravity + 12, 3);
  PutU32(p0, particle::kGravity + 16, kGravity);
  ByteVec p1 = Particle(1, particle::kFlagCompressedGravity, 5, 7, 1, 1);
  PutU32(p1, particle::kHeadCells + 8, 1);
  PutU32(p1, particle::kHeadCells + 12, kCells + 10);
  PutU32(p1, particle::kGravity + 12, 1);
  PutU32(p1, particle::kGravity + 16, kGravity + 24);
  ByteVec p2 = Particle(2, 0x1, 1, 9, 2, 2);
  b.SetArray(header::kParticles, 3, Payload().Raw(p0).Raw(p1).Raw(p2), kParticles);

  Golden g;
  g.input = b.Bytes();
  EXPECT_EQ(g.input.size(), kImageSize);

  // The legacy image, field by field.
  ByteVec& e = g.expected;
  e = g.input;
  e.resize(kImageSize + 2, 0);
  PutU32(e, header::kVersion, 0x40000108);
  PutU32(e, header::kTextureUnitLookup, 1);  // synthesised {0} after the old end
  PutU32(e, header::kTextureUnitLookup + 4, kImageSize);

  for (uint32_t i = 0; i < 2; ++i) {
    const ByteVec modern = Camera(i);
    const size_t at = kCameras + 100 * i;
    Put(e, at, ByteVec(modern.begin(), modern.begin() + 4));
    PutU32(e, at + 4, 0x3F490FDB);
    Put(e, at + 8, ByteVec(modern.begin() + 4, modern.begin() + 12));
    Put(e, at + 16, ByteVec(modern.begin() + 12, modern.begin() + 96));
  }  // the last 32 bytes of the old area keep their bytes

  for (ByteVec* p : {&p0, &p1, &p2}) p->resize(476);
  PutU16(p0, particle::kTexture, 1);   // 0x0421 & 0x1F
  PutU32(p0, particle::kFlags, particle::kFlagPackedTexture);
  PutU16(p1, particle::kTexture, 0);   // 5 is past the two textures
  p1[particle::kBlendMode] = 3;        // 7
  PutU32(p1, particle::kFlags, 0);
  p2[particle::kBlendMode] = 4;        // 9
  Put(e, kParticles, p0);
  Put(e, kParticles + 476, p1);
  Put(e, kParticles + 952, p2);
  PutU16(e, kCells, 1);       // 5 mod 4
  PutU16(e, kCells + 2, 0);   // 4 mod 4; 3 stays; tail 0x8001 is negative and stays, 2 stays
  PutF32(e, kGravityKeys, -4.238648f);
  PutF32(e, kGravityKeys + 8, 4.238648f);
  PutF32(e, kGravityKeys + 12, 0.0f);

  PutU16(e, kRibbonIndexes + 2, 0);  // texture 2 of 2
  PutU16(e, kRibbonIndexes + 6, 0);  // material 1 of 1

  PutU16(e, kSequences + 64 * 2, 187);
  PutU16(e, kSequences + 64 * 3, 41);
  PutU16(e, kSequences + 64 * 4, 43);
  for (uint32_t i = 0; i < 5; ++i) PutU32(e, kSequences + 64 * i + 28, 100 + i);
  PutU16(e, kLookup + 2 * 187, 2);  // 0xFFFF: no sequence had id 187
  PutU16(e, kLookup + 2 * 41, 3);   // held the first sequence with id 41
  PutU16(e, kLookup + 0, 4);        // entry 43 holds 1, so the first entry holding 0xFFFF
  return g;
}

TEST(Downport, GoldenImage) {
  Golden g = BuildGolden();
  const auto size = g.input.size();
  ASSERT_EQ(downport::WorkSize(g.input.data(), size), size + 2);
  g.input.resize(size + 2, 0);
  ASSERT_TRUE(downport::ProcessInPlace(g.input.data(), size, g.input.size()));
  ExpectBytes(g.input, g.expected);
}

TEST(Downport, Refusals) {
  struct Case {
    const char* what;
    uint32_t version;
    uint32_t size;
    bool lookup;  // a texture-unit lookup exists, so no bytes are added
    int capacityExtra;
  };
  const Case cases[] = {
      {"version 271", 271, 400, true, 0},
      {"version 275", 275, 400, true, 0},
      {"311 bytes", 274, 311, true, 0},
      {"no room for the lookup", 272, 400, false, 0},
      {"no room for the lookup, one byte short", 273, 400, false, 1},
  };
  for (const Case& c : cases) {
    Md20Builder b(c.version, c.size);
    if (c.lookup) b.SetArrayRef(header::kTextureUnitLookup, 1, 0x130);
    ByteVec image = b.Bytes();
    image.resize(c.size + c.capacityExtra, 0x5A);
    const ByteVec before = image;
    if (c.lookup || c.size < 312 || (c.version != 272 && c.version != 273 && c.version != 274)) {
      EXPECT_EQ(downport::WorkSize(image.data(), c.size), c.size) << c.what;
    }
    EXPECT_FALSE(downport::ProcessInPlace(image.data(), c.size, image.size())) << c.what;
    EXPECT_EQ(image, before) << c.what;
  }
  EXPECT_FALSE(downport::IsConvertible(nullptr, 400));
  EXPECT_FALSE(downport::ProcessInPlace(nullptr, 400, 402));
  // A file past 4 GiB (provide mode reads one) is not converted and keeps its whole size: a
  // 32-bit size would wrap, and the copy into a buffer of that size would run past its end.
  const ByteVec header = Md20Builder(274, 400).Bytes();
  const size_t huge = (size_t{1} << 32) + 7;
  EXPECT_EQ(downport::WorkSize(header.data(), huge), huge);
  ByteVec small(400, 0);
  EXPECT_FALSE(downport::ProcessInPlace(small.data(), 400, 399));
}

// The smallest modern image converts, and the lookup entry it gains is written over whatever
// the grown buffer held there.
TEST(Downport, HeaderOnlyImageGainsItsLookupOverStaleBytes) {
  const ByteVec input = Md20Builder(272).Bytes();
  ASSERT_EQ(input.size(), 312u);
  ASSERT_EQ(downport::WorkSize(input.data(), 312), 314u);
  ByteVec image = input;
  image.resize(314, 0xFF);
  ASSERT_TRUE(downport::ProcessInPlace(image.data(), 312, image.size()));
  ByteVec want = input;
  want.resize(314, 0);
  PutU32(want, header::kVersion, 0x40000108);
  PutU32(want, header::kTextureUnitLookup, 1);
  PutU32(want, header::kTextureUnitLookup + 4, 312);
  ExpectBytes(image, want);
}

// A ribbon's index arrays end at their counts: the u16 right after each is not an index.
TEST(Downport, RibbonIndexesEndAtTheirCounts) {
  Md20Builder b(274);
  b.SetArrayRef(header::kTextureUnitLookup, 1, 0x130);
  b.SetArray(header::kTextures, 1, TextureRecord(0, 0, 0, 0));
  b.SetArray(header::kMaterials, 1, Payload().U16(0).U16(0));
  const uint32_t indexes = b.Append(Payload().U16(3).U16(0xFFFF).U16(5).U16(0xFFFF));
  ByteVec r(176, 0);
  PutU32(r, ribbon::kTextures, 1);
  PutU32(r, ribbon::kTextures + 4, indexes);
  PutU32(r, ribbon::kMaterials, 1);
  PutU32(r, ribbon::kMaterials + 4, indexes + 4);
  b.SetArray(header::kRibbons, 1, r);
  ByteVec image = b.Bytes();
  ASSERT_TRUE(downport::ProcessInPlace(image.data(), image.size(), image.size()));
  ByteVec want = b.Bytes();
  PutU32(want, header::kVersion, 0x40000108);
  PutU16(want, indexes, 0);      // texture 3 of 1
  PutU16(want, indexes + 4, 0);  // material 5 of 1
  ExpectBytes(image, want);
}

// A ribbon array that runs past the end of the image is not read at all, even where the
// part of a record inside the image names index arrays.
TEST(Downport, RibbonArrayPastTheImageIsLeftAlone) {
  Md20Builder b(274);
  b.SetArrayRef(header::kTextureUnitLookup, 1, 0x130);
  b.SetArray(header::kTextures, 1, TextureRecord(0, 0, 0, 0));
  b.SetArray(header::kMaterials, 1, Payload().U16(0).U16(0));
  const uint32_t indexes = b.Append(Payload().U16(3).U16(5));
  ByteVec front(ribbon::kMaterials + 8, 0);  // the record's first fields, then the image ends
  PutU32(front, ribbon::kTextures, 1);
  PutU32(front, ribbon::kTextures + 4, indexes);
  PutU32(front, ribbon::kMaterials, 1);
  PutU32(front, ribbon::kMaterials + 4, indexes + 2);
  const uint32_t record = b.Append(front);
  b.SetArrayRef(header::kRibbons, 1, record);
  ByteVec image = b.Bytes();
  ASSERT_EQ(image.size(), record + front.size());
  ASSERT_TRUE(downport::ProcessInPlace(image.data(), image.size(), image.size()));
  ByteVec want = b.Bytes();
  PutU32(want, header::kVersion, 0x40000108);
  ExpectBytes(image, want);
}

TEST(Downport, WithoutASequenceLookupIdsStayAndBlendTimesWiden) {
  Md20Builder b(272);
  b.SetArrayRef(header::kTextureUnitLookup, 1, 0x130);
  b.SetArray(header::kSequences, 2,
             Payload().Raw(ModernSequence(548, 0x20, 150, 150)).Raw(ModernSequence(560, 0, 7, 9)));
  ByteVec image = b.Bytes();
  const uint32_t seq = structure::m2::LoadU32LE(image.data() + header::kSequences + 4);
  ASSERT_TRUE(downport::ProcessInPlace(image.data(), image.size(), image.size()));
  EXPECT_EQ(structure::m2::LoadU16LE(image.data() + seq), 548);
  EXPECT_EQ(structure::m2::LoadU32LE(image.data() + seq + 28), 150u);
  EXPECT_EQ(structure::m2::LoadU16LE(image.data() + seq + 64), 560);
  EXPECT_EQ(structure::m2::LoadU32LE(image.data() + seq + 64 + 28), 7u);
  EXPECT_EQ(structure::m2::LoadU32LE(image.data() + header::kVersion), 0x40000108u);
}

// The lookup repointing with many sequences equals the rule applied literally, entry by entry.
void LiteralFix(std::vector<uint16_t>& ids, std::vector<uint16_t>& lookup) {
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint16_t legacy = animations::LegacyAnimationId(ids[i]);
    if (legacy == ids[i]) continue;
    uint16_t first = 0xFFFF;
    for (size_t j = 0; j < ids.size(); ++j) {
      if (ids[j] == legacy) {
        first = static_cast<uint16_t>(j);
        break;
      }
    }
    if (legacy < lookup.size() && lookup[legacy] == first) {
      lookup[legacy] = static_cast<uint16_t>(i);
    } else {
      for (uint16_t& entry : lookup) {
        if (entry == first) {
          entry = static_cast<uint16_t>(i);
          break;
        }
      }
    }
    ids[i] = legacy;
  }
}

TEST(Downport, LookupRepointingEqualsTheLiteralRule) {
  const uint16_t palette[] = {548, 552, 554, 556, 562, 564, 572, 574, 41, 43, 187, 37, 39, 45, 5, 6};
  uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
  for (int round = 0; round < 200; ++round) {
    std::vector<uint16_t> ids(1 + next() % 40);
    for (uint16_t& id : ids) id = palette[next() % std::size(palette)];
    std::vector<uint16_t> lookup(1 + next() % 200);
    for (uint16_t& entry : lookup) {
      entry = next() % 3 == 0 ? 0xFFFF : static_cast<uint16_t>(next() % (ids.size() + 2));
    }
    Md20Builder b(273);
    b.SetArrayRef(header::kTextureUnitLookup, 1, 0x130);
    Payload records;
    for (const uint16_t id : ids) records.Raw(ModernSequence(id, 0x20));
    const uint32_t seq = b.SetArray(header::kSequences, static_cast<uint32_t>(ids.size()), records);
    Payload entries;
    for (const uint16_t entry : lookup) entries.U16(entry);
    const uint32_t look = b.SetArray(header::kSequenceLookup, static_cast<uint32_t>(lookup.size()), entries);
    ByteVec image = b.Bytes();
    ASSERT_TRUE(downport::ProcessInPlace(image.data(), image.size(), image.size()));
    LiteralFix(ids, lookup);
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_EQ(structure::m2::LoadU16LE(image.data() + seq + 64 * i), ids[i]) << "round " << round;
    }
    for (size_t k = 0; k < lookup.size(); ++k) {
      ASSERT_EQ(structure::m2::LoadU16LE(image.data() + look + 2 * k), lookup[k]) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qvt::modern::assets::m2
