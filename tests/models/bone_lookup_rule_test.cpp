// The bone-lookup rule on images laid out byte by byte: how distinct values are counted, the
// bone records it reads and where it stops, and the bytes around the lookup that it must
// leave alone.

#include "models/bone_lookup.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/m2_builder.h"
#include "formats/m2_layout.h"

namespace qvt::modern::assets::m2::md21 {
namespace {

using fixtures::ByteVec;
using fixtures::Md20Builder;
using fixtures::Payload;
namespace header = structure::m2::header;

constexpr uint16_t kAfter = 0x5A5A;  // the u16 right after the lookup, never part of it

// A modern image: `flags.size()` bone records (flags at 4) from `bonesAt`, then the lookup
// entries followed by kAfter.
struct Image {
  ByteVec bytes;
  uint32_t lookupAt = 0;
  size_t entries = 0;
};

Image Make(const std::vector<uint32_t>& flags, const std::vector<uint16_t>& lookup, uint32_t boneCount) {
  Md20Builder b(274);
  Payload bones;
  for (const uint32_t f : flags) bones.U32(0).U32(f).Zeros(80);
  b.SetArray(header::kBones, boneCount, bones);
  Payload entries;
  for (const uint16_t v : lookup) entries.U16(v);
  entries.U16(kAfter);
  Image image;
  image.lookupAt = b.SetArray(header::kBoneLookup, static_cast<uint32_t>(lookup.size()), entries);
  image.entries = lookup.size();
  image.bytes = b.Bytes();
  return image;
}

// The image with its lookup entries set to 0 and nothing else changed.
ByteVec Zeroed(const Image& image) {
  ByteVec bytes = image.bytes;
  std::fill_n(bytes.begin() + image.lookupAt, 2 * image.entries, 0);
  return bytes;
}

TEST(BoneLookupRule, CountsDistinctValuesAndReadsOnlyNamedBones) {
  const std::vector<uint32_t> plain(5, 0);
  const struct {
    const char* what;
    Image image;
    bool zeroed;
  } cases[] = {
      {"one entry", Make(plain, {3}, 5), true},
      {"four distinct values without 0", Make(plain, {1, 2, 3, 4}, 5), true},
      {"one value five times", Make(plain, {1, 1, 1, 1, 1}, 5), true},
      {"two values taking turns", Make(plain, {1, 2, 1, 2, 1, 2, 1, 2}, 5), true},
      {"the first value again after four", Make(plain, {1, 2, 3, 4, 1}, 5), true},
      {"five distinct values", Make(plain, {4, 3, 2, 1, 0}, 5), false},
      // The third record holds a billboard flag, but the image has two bones: value 2 names
      // no bone and its record is not read.
      {"a record past the bone count", Make({0, 0, 0x08}, {2}, 2), true},
      {"a billboard bone", Make({0, 0, 0x10}, {0, 2}, 3), false},
  };
  for (const auto& c : cases) {
    ByteVec bytes = c.image.bytes;
    ZeroBoneLookup(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, c.zeroed ? Zeroed(c.image) : c.image.bytes) << c.what;
  }
}

TEST(BoneLookupRule, EdgesOfTheImage) {
  // The smallest image that holds the lookup field (0x80 bytes), its one entry at 0x40.
  ByteVec smallest(0x80, 0);
  structure::m2::StoreU32LE(smallest.data() + header::kBoneLookup, 1);
  structure::m2::StoreU32LE(smallest.data() + header::kBoneLookup + 4, 0x40);
  smallest[0x40] = 5;
  ZeroBoneLookup(smallest.data(), smallest.size());
  EXPECT_EQ(smallest[0x40], 0);

  // A billboard bone whose first 8 bytes end exactly at the end of the image is read.
  Image edge = Make({}, {1}, 2);
  edge.bytes.resize(edge.bytes.size() + 8, 0);
  const auto size = static_cast<uint32_t>(edge.bytes.size());
  structure::m2::StoreU32LE(edge.bytes.data() + header::kBones + 4, size - 8 - 88);
  structure::m2::StoreU32LE(edge.bytes.data() + size - 4, 0x40);
  const ByteVec before = edge.bytes;
  ZeroBoneLookup(edge.bytes.data(), edge.bytes.size());
  EXPECT_EQ(edge.bytes, before);
}

}  // namespace
}  // namespace qvt::modern::assets::m2::md21
