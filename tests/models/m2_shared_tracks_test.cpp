// Compressed gravity values that several emitters, sequences or overlapping key arrays name
// are converted once: a second conversion would read the float the first one wrote as
// compressed values again.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/m2_builder.h"
#include "formats/m2_layout.h"
#include "models/m2_downport.h"
#include "models/m2_downport_visits.h"

namespace qvt::modern::assets::m2 {
namespace {

using fixtures::ByteVec;
using fixtures::Md20Builder;
using fixtures::Payload;
namespace header = structure::m2::header;
namespace particle = structure::m2::particle;
using common::LoadF32LE;
using structure::m2::LoadU32LE;

constexpr float kUp = -4.238648f;   // (0, 0, 100)
constexpr float kDown = 4.238648f;  // (0, 0, -100)

bool Convert(ByteVec& image) {
  const size_t size = image.size();
  image.resize(downport::WorkSize(image.data(), size));
  return downport::ProcessInPlace(image.data(), size, image.size());
}

std::vector<float> FloatsAt(const ByteVec& image, size_t at, size_t count) {
  std::vector<float> floats;
  for (size_t k = 0; k < count; ++k) floats.push_back(LoadF32LE(image.data() + at + 4 * k));
  return floats;
}

// The shape of a hostile model, scaled down: every emitter names one track whose entries
// all name the same keys.
TEST(SharedGravity, EveryEmitterNamesOneTrack) {
  struct Shape {
    uint32_t emitters, sequences, keys;
  } const shapes[] = {
      {5, 6, 7},
      {2, 4096, 1},  // a 33 KiB image whose key is its last value, in the ninth page of links
  };
  for (const Shape& s : shapes) {
    ByteVec image = fixtures::SharedGravityImage(s.emitters, s.sequences, s.keys);
    const size_t keysAt = image.size() - 4 * s.keys;
    ASSERT_TRUE(Convert(image)) << s.sequences;
    EXPECT_EQ(FloatsAt(image, keysAt, s.keys), std::vector<float>(s.keys, kUp)) << s.sequences;
    const uint32_t records = LoadU32LE(image.data() + header::kParticles + 4);
    for (uint32_t i = 0; i < s.emitters; ++i) {
      EXPECT_EQ(LoadU32LE(image.data() + records + particle::kSize * i + particle::kFlags), 0u) << i;
    }
  }
}

// Key arrays that overlap, and an array first named by a sequence whose keys lie outside
// the file (left alone there, converted where the next emitter names it for sequence 0).
TEST(SharedGravity, OverlappingKeyArrays) {
  constexpr uint32_t kKeys = 0x400, kEntries = 0x440, kParticles = 0x500;
  Md20Builder b(274);
  Payload sequences;
  for (const uint32_t flags : {0x20u, 0x0u, 0x20u}) sequences.Raw(fixtures::ModernSequence(1, flags));
  b.SetArray(header::kSequences, 3, sequences);
  b.Put(kKeys, Payload().U8(0).U8(0).U16(100).U8(0).U8(0).U16(0xFF9C).U8(0).U8(0).U16(100)
                   .U8(0).U8(0).U16(0xFF9C).U8(0).U8(0).U16(100).U8(0).U8(0).U16(0xFF9C).Bytes());
  b.Put(kEntries, Payload()
                      .U32(3).U32(kKeys)            // emitter 0, sequence 0: keys 0..2
                      .U32(2).U32(kKeys + 20)       // sequence 1 (keys outside): key 5 left
                      .U32(3).U32(kKeys + 4)        // sequence 2: keys 1..3, only 3 is new
                      .U32(3).U32(kKeys + 12)       // emitter 1, sequence 0: keys 3..5
                      .Bytes());
  ByteVec records(2 * particle::kModernSize, 0);
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t* record = records.data() + particle::kModernSize * i;
    structure::m2::StoreU32LE(record + particle::kFlags, particle::kFlagCompressedGravity);
    structure::m2::StoreU32LE(record + particle::kGravity + 12, i == 0 ? 3 : 1);
    structure::m2::StoreU32LE(record + particle::kGravity + 16, i == 0 ? kEntries : kEntries + 24);
  }
  b.SetArray(header::kParticles, 2, records, kParticles);
  ByteVec image = b.Bytes();
  ASSERT_TRUE(Convert(image));
  EXPECT_EQ(FloatsAt(image, kKeys, 6), (std::vector<float>{kUp, kDown, kUp, kDown, kUp, kDown}));
}

TEST(ValueVisits, RunsOfEveryAlignmentAreHandedOutOnce) {
  ValueVisits visits(64);
  std::vector<uint32_t> got;
  const auto run = [&](uint32_t offset, uint32_t count) {
    got.clear();
    visits.ForEachNew(offset, count, [&](uint32_t at) { got.push_back(at); });
    return got;
  };
  EXPECT_EQ(run(8, 3), (std::vector<uint32_t>{8, 12, 16}));
  EXPECT_EQ(run(0, 6), (std::vector<uint32_t>{0, 4, 20}));
  EXPECT_EQ(run(4, 5), (std::vector<uint32_t>{}));
  EXPECT_EQ(run(10, 2), (std::vector<uint32_t>{10, 14}));  // another alignment: other values
  EXPECT_EQ(run(56, 2), (std::vector<uint32_t>{56, 60}));  // up to the image's last value
  EXPECT_EQ(run(0, 16), (std::vector<uint32_t>{24, 28, 32, 36, 40, 44, 48, 52}));
  EXPECT_EQ(run(0, 16), (std::vector<uint32_t>{}));
}

}  // namespace
}  // namespace qvt::modern::assets::m2
