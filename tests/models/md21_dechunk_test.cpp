// MD21 files: the image taken out, textures named from their FileDataIDs, and the bone-lookup
// rule.

#include "models/md21_dechunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/m2_builder.h"
#include "formats/m2_layout.h"
#include "models/bone_lookup.h"

namespace qvt::modern::assets::m2::md21 {
namespace {

using fixtures::ByteVec;
using fixtures::ChunkFileBuilder;
using fixtures::Md20Builder;
using fixtures::Payload;
using fixtures::TagOrder;
using fixtures::TextureRecord;
namespace header = structure::m2::header;

// Resolves 100 -> "World\a.blp" and 200 -> "B.blp"; everything else fails.
bool FakeResolve(uint32_t id, std::string& path) {
  // Ids 100 and 200 set the path and return true; any other id leaves path as it was and returns
  // false.
  if (id == 100) path = "World\\a.blp";
  if (id == 200) path = "B.blp";
  return id == 100 || id == 200;
}

// Three textures: {type 0, no name}, {type 0, named}, {type 1, no name}.
ByteVec ImageWithTextures(uint32_t textures = 3) {
  Md20Builder b(274);
  Payload records;
  records.Raw(TextureRecord(0, 0, 0, 0)).Raw(TextureRecord(0, 0, 4, 0x100)).Raw(TextureRecord(1, 0, 0, 0));
  // Records from the fourth on are nameless type 0, like the first.
  for (uint32_t i = 3; i < textures; ++i) records.Raw(TextureRecord(0, 0, 0, 0));
  b.SetArray(header::kTextures, textures, records);
  return b.Bytes();
}

// Reads a little-endian 32-bit value at a byte offset of the image.
uint32_t U32(const ByteVec& bytes, size_t at) { return structure::m2::LoadU32LE(bytes.data() + at); }

// Of the three textures only the first is type 0 and nameless, so only id 100 is used.
// "World\a.blp" plus its NUL, 12 bytes, goes at the old end of the image. Record 0 then gets count
// 12 at +8 and the old image size as its offset at +12, while ids 200 and 300 add nothing.
TEST(Md21, NamesHardcodedTexturesFromTheirIds) {
  const ByteVec image = ImageWithTextures();
  const ByteVec file = fixtures::BuildMd21(image, {100, 200, 300});
  ByteVec out;
  ASSERT_TRUE(Dechunk(file, FakeResolve, out));
  ByteVec expected = image;
  const std::string path = "World\\a.blp";
  expected.insert(expected.end(), path.begin(), path.end());
  expected.push_back(0);
  const uint32_t table = U32(image, header::kTextures + 4);
  structure::m2::StoreU32LE(expected.data() + table + 8, 12);
  structure::m2::StoreU32LE(expected.data() + table + 12, static_cast<uint32_t>(image.size()));
  EXPECT_EQ(out, expected);
}

// Every row leaves all textures nameless, so the output is exactly the image, with out's earlier
// bytes replaced.
TEST(Md21, TexturesThatStayNameless) {
  const struct {
    const char* what;
    std::vector<uint32_t> txid;
    bool resolver;
  } cases[] = {
      {"entry 0", {0, 200}, true},
      {"index past the list", {}, true},
      {"an id that does not resolve", {7}, true},
      {"no resolver", {100}, false},
  };
  for (const auto& c : cases) {
    const ByteVec image = ImageWithTextures();
    ByteVec out = {1, 2, 3};
    ASSERT_TRUE(Dechunk(fixtures::BuildMd21(image, c.txid), c.resolver ? FakeResolve : nullptr, out)) << c.what;
    EXPECT_EQ(out, image) << c.what;
  }
}

// The first TXID's 11 bytes hold two whole ids, and the 3 bytes left over are dropped. With the
// second TXID the ids run 0, 0, 0, 200, 100 by texture, so texture 3 gets "B.blp" (6 bytes),
// texture 4 gets "World\a.blp" (12) and texture 0 keeps no name.
TEST(Md21, IdsOfSeveralRecordsAppendInFileOrderAndOddBytesAreIgnored) {
  const ByteVec image = ImageWithTextures(5);  // textures 0, 3 and 4 are nameless type 0
  ChunkFileBuilder file(TagOrder::kForward);
  file.Add("MD21", image);
  file.Add("TXID", Payload().U32(0).U32(0).U8(9).U8(9).U8(9));  // 11 bytes: two ids
  file.Add("JUNK", Payload().U32(100));
  file.Add("TXID", Payload().U32(0).U32(200).U32(100));
  ByteVec out;
  ASSERT_TRUE(Dechunk(file.Build(), FakeResolve, out));
  const uint32_t table = U32(image, header::kTextures + 4);
  EXPECT_EQ(U32(out, table + 3 * 16 + 8), 6u);  // "B.blp" + NUL from the second record
  EXPECT_EQ(U32(out, table + 3 * 16 + 12), image.size());
  EXPECT_EQ(U32(out, table + 4 * 16 + 8), 12u);
  EXPECT_EQ(U32(out, table + 4 * 16 + 12), image.size() + 6);  // unaligned, right after
  EXPECT_EQ(U32(out, table + 8), 0u);
  EXPECT_EQ(out.size(), image.size() + 6 + 12);
}

// The JUNK record claims 1000 bytes, more than the file holds, so the walk ends there and the TXID
// after it is never read.
TEST(Md21, TheWalkStopsAtARecordThatDoesNotFit) {
  const ByteVec image = ImageWithTextures();
  ChunkFileBuilder file(TagOrder::kForward);
  file.Add("MD21", image);
  const size_t bad = file.Add("JUNK", Payload().U32(1));
  file.LieAboutSize(bad, 1000);
  file.Add("TXID", Payload().U32(100));
  ByteVec out;
  ASSERT_TRUE(Dechunk(file.Build(), FakeResolve, out));
  EXPECT_EQ(out, image);
}

// With a count of 0xFFFFFFFF at offset 296, only the record ending at the end of the 312-byte
// image is named, so just one 12-byte name is appended.
TEST(Md21, TextureTablePastTheImageIsBoundedByTheImage) {
  Md20Builder b(274);
  b.SetArrayRef(header::kTextures, 0xFFFFFFFF, 312 - 16);  // one record fits, the rest do not
  b.Put(312 - 16, TextureRecord(0, 0, 0, 0));
  ByteVec out;
  ASSERT_TRUE(Dechunk(fixtures::BuildMd21(b.Bytes(), {100, 100, 100}), FakeResolve, out));
  EXPECT_EQ(out.size(), 312u + 12);
}

// Each refusal returns false and leaves out as it was. IsMd21 still accepts the file around the
// 311-byte image, so IsMd21 does not check the image size.
TEST(Md21, Refusals) {
  const ByteVec image = ImageWithTextures();
  ByteVec shortImage(image.begin(), image.begin() + 311);
  ChunkFileBuilder lying(TagOrder::kForward);
  lying.LieAboutSize(lying.Add("MD21", image), static_cast<uint32_t>(image.size() + 1));
  const struct {
    const char* what;
    ByteVec file;
  } cases[] = {
      {"311-byte image", fixtures::BuildMd21(shortImage)},
      {"size past the end", lying.Build()},
      {"7 bytes", ByteVec{'M', 'D', '2', '1', 0, 0, 0}},
      {"an MD20 file", image},
  };
  for (const auto& c : cases) {
    ByteVec out = {0xAB, 0xCD};
    EXPECT_FALSE(Dechunk(c.file, FakeResolve, out)) << c.what;
    EXPECT_EQ(out, (ByteVec{0xAB, 0xCD})) << c.what;
  }
  EXPECT_TRUE(IsMd21(fixtures::BuildMd21(shortImage)));
  EXPECT_FALSE(IsMd21(image));
}

// An image with `flags` on each bone and the lookup entries.
ByteVec BoneImage(const std::vector<uint32_t>& flags, const std::vector<uint16_t>& lookup) {
  Md20Builder b(274);
  // Bone records are 88 bytes each, with the flags at +4.
  ByteVec bones(88 * flags.size(), 0);
  for (size_t i = 0; i < flags.size(); ++i) structure::m2::StoreU32LE(bones.data() + 88 * i + 4, flags[i]);
  b.SetArray(header::kBones, static_cast<uint32_t>(flags.size()), bones);
  Payload entries;
  for (const uint16_t v : lookup) entries.U16(v);
  b.SetArray(header::kBoneLookup, static_cast<uint32_t>(lookup.size()), entries);
  return b.Bytes();
}

std::vector<uint16_t> Lookup(const ByteVec& image, size_t count) {
  std::vector<uint16_t> out;
  const uint32_t at = U32(image, header::kBoneLookup + 4);
  // Stops at the end of the image, so a lookup placed past it yields fewer entries.
  for (size_t k = 0; k < count && at + 2 * k + 2 <= image.size(); ++k) {
    out.push_back(structure::m2::LoadU16LE(image.data() + at + 2 * k));
  }
  return out;
}

// The rows pin the rule. {0, 1, 2, 1} over plain bones is zeroed, while {0, 1, 2, 3, 4} is kept. A
// lookup naming bone 2 with flag 0x8 is kept, 0x800 does not count as that flag, and entries
// naming no bone are zeroed.
TEST(BoneLookup, Table) {
  const struct {
    const char* what;
    std::vector<uint32_t> bones;
    std::vector<uint16_t> lookup;
    std::vector<uint16_t> after;
  } cases[] = {
      {"four distinct", {0, 0, 0, 0, 0}, {0, 1, 2, 1}, {0, 0, 0, 0}},
      {"five distinct", {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
      {"a billboard bone", {0, 0, 0x8, 0}, {0, 2, 1}, {0, 2, 1}},
      {"billboard flag above the low byte", {0, 0x800, 0}, {0, 1}, {0, 0}},
      {"entries naming no bone", {0}, {7, 9}, {0, 0}},
  };
  for (const auto& c : cases) {
    ByteVec image = BoneImage(c.bones, c.lookup);
    ZeroBoneLookup(image.data(), image.size());
    EXPECT_EQ(Lookup(image, c.lookup.size()), c.after) << c.what;
  }
}

TEST(BoneLookup, EntriesAndBonesOutsideTheImage) {
  // A lookup whose last entries lie past the end: the ones inside are zeroed.
  ByteVec image = BoneImage({0, 0, 0}, {2, 1});
  // A count of 1000 runs the lookup past the image end; the two entries inside must still be
  // zeroed.
  structure::m2::StoreU32LE(image.data() + header::kBoneLookup, 1000);
  ZeroBoneLookup(image.data(), image.size());
  EXPECT_EQ(Lookup(image, 2), (std::vector<uint16_t>{0, 0}));

  // Bone 1's record lies past the end, so its flags are not read.
  image = BoneImage({0, 0x8}, {1, 0});
  // Bone 0 fills size - 90 up to size - 2, so bone 1 starts 2 bytes before the end and its flags
  // at +4 lie outside. Its 0x8 flag is not seen, so the lookup is zeroed.
  structure::m2::StoreU32LE(image.data() + header::kBones + 4, static_cast<uint32_t>(image.size() - 90));
  ZeroBoneLookup(image.data(), image.size());
  EXPECT_EQ(Lookup(image, 2), (std::vector<uint16_t>{0, 0}));

  // 127 bytes of 0xFF are too short to hold the lookup field, so nothing changes.
  ByteVec tiny(0x7F, 0xFF);
  ZeroBoneLookup(tiny.data(), tiny.size());  // the lookup field does not fit: nothing read
  EXPECT_EQ(tiny, ByteVec(0x7F, 0xFF));
  // A null image must return without reading.
  ZeroBoneLookup(nullptr, 400);
}

}  // namespace
}  // namespace qvt::modern::assets::m2::md21
