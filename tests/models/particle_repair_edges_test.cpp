// Edges of the downport's particle repairs: the sizes of cell arrays it trusts (1 to 4096
// entries), and compressed gravity lists of sequences past the sequence count.

#include "models/m2_downport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/m2_builder.h"
#include "formats/byte_reader.h"
#include "formats/m2_layout.h"

namespace qvt::modern::assets::m2 {
namespace {

using common::ByteReader;
using fixtures::ByteVec;
using fixtures::Md20Builder;
using fixtures::Payload;
namespace header = structure::m2::header;

// One modern particle (492 bytes) with 2 x 2 cells; `edit` fills in the rest.
template <typename Edit>
ByteVec Downported(Edit edit) {
  Md20Builder b(274);
  ByteVec particle(492, 0);
  structure::m2::StoreU16LE(particle.data() + 0x30, 2);
  structure::m2::StoreU16LE(particle.data() + 0x32, 2);
  const uint32_t at = b.SetArray(header::kParticles, 1, particle);
  edit(b, at);
  ByteVec image = b.Bytes();
  const auto size = static_cast<uint32_t>(image.size());
  image.resize(downport::WorkSize(image.data(), size), 0);
  EXPECT_TRUE(downport::ProcessInPlace(image.data(), size, static_cast<uint32_t>(image.size())));
  return image;
}

TEST(ParticleRepairEdges, CellArraysOfOneTo4096EntriesAreRepaired) {
  for (const uint32_t count : {1u, 4096u, 4097u}) {
    uint32_t cells = 0;
    const ByteVec image = Downported([&](Md20Builder& b, uint32_t particle) {
      Payload values;
      for (uint32_t k = 0; k < count; ++k) values.U16(5);
      cells = b.Append(values);
      b.SetU32(particle + 0x144, count);
      b.SetU32(particle + 0x148, cells);
    });
    // 5 wraps to 5 mod 4 = 1 in a trusted array; a longer one is left as it is.
    const uint16_t want = count <= 4096 ? 1 : 5;
    ByteReader r(image);
    EXPECT_EQ(r.U16At(cells), want) << count;
    EXPECT_EQ(r.U16At(cells + 2ull * (count - 1)), want) << count;
  }
}

TEST(ParticleRepairEdges, GravityListsPastTheSequenceCountAreConverted) {
  // One sequence without keys in the file (flag 0); the gravity track has lists for two.
  // List 0 keeps its bytes, list 1 belongs to no sequence and is converted.
  uint32_t keys = 0;
  const ByteVec image = Downported([&](Md20Builder& b, uint32_t particle) {
    b.SetArray(header::kSequences, 1, fixtures::ModernSequence(0, 0));
    b.Append(ByteVec(64, 0));  // no flag 0x20 where a second sequence would lie
    keys = b.Append(Payload().U8(0).U8(0).U16(100).U8(0).U8(0).U16(100));  // (0, 0, 100) twice
    const uint32_t lists = b.Append(Payload().U32(1).U32(keys).U32(1).U32(keys + 4));
    b.SetU32(particle + 4, 0x800000);
    b.SetU32(particle + 0x90, 2);
    b.SetU32(particle + 0x94, lists);
  });
  ByteReader r(image);
  EXPECT_EQ(r.U32At(keys), 100u << 16);
  // -(100 * 0.04238648) * sqrt(1 - 0 - 0), in single precision.
  EXPECT_EQ(r.F32At(keys + 4), -(100.0f * 0.04238648f) * std::sqrt(1.0f));
}

}  // namespace
}  // namespace qvt::modern::assets::m2
