// Merging ".skel" records into an MD20 image: header offsets rebased by the old image size,
// and the nested track offsets of bones and attachments with them.

#include "models/skel_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fixtures/m2_builder.h"
#include "fixtures/m2_validator.h"
#include "fixtures/skel_builder.h"
#include "formats/m2_layout.h"

namespace qvt::modern::assets::m2::skel {
namespace {

using fixtures::ByteVec;
using fixtures::ChunkFileBuilder;
using fixtures::Floats;
using fixtures::Md20Builder;
using fixtures::ModernSequence;
using fixtures::Payload;
using fixtures::SkelBone;
using fixtures::TagOrder;
namespace header = structure::m2::header;
namespace layout = structure::m2;

// Little-endian readers at a byte offset, used to follow offsets through merged images and raw
// record payloads.
uint32_t U32(const ByteVec& bytes, uint64_t at) { return layout::LoadU32LE(bytes.data() + at); }
float F32(const ByteVec& bytes, uint64_t at) { return modern::assets::common::LoadF32LE(bytes.data() + at); }

// A bone whose translation has keys in sequence 0 (in the file) and an entry for sequence 1.
SkelBone KeyedBone(float x) {
  // The translation's entry for sequence 0 holds two keys (times 0 and 500, six floats starting at
  // x). Sequence 1's entry holds one key at time 10. Rotation has 8 bytes of keys for sequence 0
  // only.
  SkelBone bone;
  bone.translation.perSequence = {{{0, 500}, Floats({x, 2, 3, 4, 5, 6})}, {{10}, Floats({7, 8, 9})}};
  bone.rotation.perSequence = {{{0}, ByteVec(8, 0x7F)}};
  return bone;
}

// Writes the records in the order given, so tests control which record comes first.
ByteVec Skel(std::initializer_list<std::pair<const char*, ByteVec>> records) {
  ChunkFileBuilder file(TagOrder::kForward);
  for (const auto& [tag, payload] : records) file.Add(tag, payload);
  return file.Build();
}

// The first translation key value of bone `b`, read through the image's offsets.
float FirstTranslationX(const ByteVec& image, uint32_t b) {
  // Bones are 88 bytes apart, starting at the header's bone offset.
  const uint64_t bone = U32(image, header::kBones + 4) + uint64_t{88} * b;
  // The translation track starts 16 bytes into a bone. Its values array lies 12 bytes further in,
  // and +4 reads that array's offset to the per-sequence (count, offset) entries.
  const uint32_t perSequence = U32(image, bone + 16 + 12 + 4);
  // The offset field of sequence 0's entry points at its key floats.
  const uint32_t keys = U32(image, perSequence + 4);
  return F32(image, keys);
}

// The SKS1 payload is appended at the old end (b1) and the SKB1 payload right after it (b2).
// Offsets stored relative to a payload gain that payload's base, e.g. global loops land at b1 +
// U32(sks1, 4).
TEST(SkelMerge, RecordsLandAtTheOldEndWithTheirOffsetsRebased) {
  const ByteVec image = Md20Builder(274).Bytes();
  const ByteVec sks1 = fixtures::Sks1Payload({1000}, {ModernSequence(0, 0x20), ModernSequence(4, 0)}, {0, 1});
  const ByteVec skb1 = fixtures::Skb1Payload({KeyedBone(1.5f), KeyedBone(-2.5f)}, {0, -1});
  ByteVec md20 = image;
  ASSERT_TRUE(Merge(Skel({{"SKS1", sks1}, {"SKB1", skb1}}), md20));
  const uint32_t b1 = static_cast<uint32_t>(image.size());
  const uint32_t b2 = b1 + static_cast<uint32_t>(sks1.size());
  EXPECT_EQ(md20.size(), b2 + skb1.size());
  // One global loop and two key-bone lookup entries, taken from the {1000} and {0, -1} lists
  // passed to the payload builders.
  EXPECT_EQ(U32(md20, header::kGlobalLoops), 1u);
  EXPECT_EQ(U32(md20, header::kGlobalLoops + 4), b1 + U32(sks1, 4));
  EXPECT_EQ(U32(md20, header::kSequences), 2u);
  EXPECT_EQ(U32(md20, header::kSequences + 4), b1 + U32(sks1, 12));
  EXPECT_EQ(U32(md20, header::kBones + 4), b2 + U32(skb1, 4));
  EXPECT_EQ(U32(md20, header::kKeyBoneLookup), 2u);
  EXPECT_EQ(FirstTranslationX(md20, 0), 1.5f);
  EXPECT_EQ(FirstTranslationX(md20, 1), -2.5f);
  // Sequence 1 (no flag 0x20) keeps its keys in an .anim file: its entries stay as stored.
  const uint64_t bone0 = U32(md20, header::kBones + 4);
  // Entry 1 sits 8 bytes after entry 0, and +4 selects its offset field. That offset is compared
  // with the value stored in the payload, un-rebased.
  const uint32_t perSequence = U32(md20, bone0 + 16 + 12 + 4);
  const uint32_t storedPerSequence = U32(skb1, U32(skb1, 4) + 16 + 12 + 4);
  EXPECT_EQ(U32(md20, perSequence + 8 + 4), U32(skb1, storedPerSequence + 8 + 4));
  const auto report = fixtures::m2::ValidateImage(md20);
  EXPECT_TRUE(report.Ok()) << report.Text();
}

TEST(SkelMerge, Table) {
  const ByteVec sks1 = fixtures::Sks1Payload({}, {ModernSequence(0, 0x20)}, {0});
  ByteVec sks1AtZero = sks1;
  // Offset 12 of the SKS1 payload holds the sequence offset (see the rebase check above). Zero
  // must still be rebased, to the old image size of 312.
  layout::StoreU32LE(sks1AtZero.data() + 12, 0);  // sequence offset 0: the payload's first byte
  const ByteVec skb1 = fixtures::Skb1Payload({KeyedBone(3)}, {0});
  // A 15-byte SKB1 payload.
  ByteVec skb1Short(skb1.begin(), skb1.begin() + 15);
  ByteVec skb1Overrun = skb1;
  layout::StoreU32LE(skb1Overrun.data(), 1000);  // 1000 bones
  ByteVec skb1NestedOverrun = skb1;
  // Offset of the bone's translation values array: its count field, with the offset field 4 bytes
  // further on.
  const uint32_t track = U32(skb1, 4) + 16 + 12;
  layout::StoreU32LE(skb1NestedOverrun.data() + track, 0x10000000);  // outer values array
  ByteVec skb1KeysOverrun = skb1;
  // `entries` is the stored offset of the per-sequence entries, so this write sets the key count
  // of sequence 0.
  const uint32_t entries = U32(skb1, track + 4);
  layout::StoreU32LE(skb1KeysOverrun.data() + entries, 100000);  // sequence 0 keys

  // The translation times' outer array starts 8 bytes before the payload's end and runs 16
  // bytes past it, into zero bytes the file holds after the record: each entry reads as empty.
  ByteVec skb1OuterOverrun = skb1;
  skb1OuterOverrun.resize(skb1.size() + 8, 0);
  // Offset of the translation timestamps array inside the first bone, as payload-relative bytes.
  const uint32_t times = U32(skb1, 4) + layout::bone::kTranslation + layout::track::kTimestamps;
  layout::StoreU32LE(skb1OuterOverrun.data() + times, 3);
  layout::StoreU32LE(skb1OuterOverrun.data() + times + 4, static_cast<uint32_t>(skb1.size()));
  ChunkFileBuilder zerosAfter(TagOrder::kForward);
  zerosAfter.Add("SKB1", skb1OuterOverrun);
  zerosAfter.AddRaw(ByteVec(24, 0));

  // An SKS1 record, then a JUNK record claiming 100000 bytes, then SKB1. The table expects the
  // sequence merged and no bones, so nothing after the misfit is reached.
  ChunkFileBuilder misfit(TagOrder::kForward);
  misfit.Add("SKS1", sks1);
  misfit.LieAboutSize(misfit.Add("JUNK", Payload().U32(0)), 100000);
  misfit.Add("SKB1", skb1);

  // An image with its own sequence (id 7) and one global loop of 33. A merge must keep both rather
  // than take the SKS1 ones.
  Md20Builder withSequences(274);
  withSequences.SetArray(header::kSequences, 1, ModernSequence(7, 0x20));
  withSequences.SetArray(header::kGlobalLoops, 1, Payload().U32(33));

  const struct {
    const char* what;
    ByteVec md20;
    ByteVec skel;
    bool merged;
    uint32_t sequences;  // count afterwards
    uint32_t bones;
  } cases[] = {
      {"offset 0 points at the old end", Md20Builder(274).Bytes(), Skel({{"SKS1", sks1AtZero}}), true, 1, 0},
      {"SKB1 of 15 bytes", Md20Builder(274).Bytes(), Skel({{"SKB1", skb1Short}}), false, 0, 0},
      {"own sequences kept", withSequences.Bytes(), Skel({{"SKS1", sks1}, {"SKB1", skb1}}), true, 1, 1},
      {"records after a misfit", Md20Builder(274).Bytes(), misfit.Build(), true, 1, 0},
      {"bones past the payload", Md20Builder(274).Bytes(), Skel({{"SKB1", skb1Overrun}}), false, 0, 0},
      {"nested array past the payload", Md20Builder(274).Bytes(), Skel({{"SKB1", skb1NestedOverrun}}), false, 0, 0},
      {"keys past the payload", Md20Builder(274).Bytes(), Skel({{"SKB1", skb1KeysOverrun}}), false, 0, 0},
      {"outer array past the payload", Md20Builder(274).Bytes(), zerosAfter.Build(), false, 0, 0},
      {"a second SKB1 is skipped", Md20Builder(274).Bytes(), Skel({{"SKB1", skb1}, {"SKB1", skb1Overrun}}), true, 0, 1},
      {"7-byte skel", Md20Builder(274).Bytes(), ByteVec(7, 0), false, 0, 0},
      {"image below 0x100 bytes", ByteVec(0xFF, 0), Skel({{"SKB1", skb1}}), false, 0, 0},
  };
  // A refused merge must leave the image byte for byte as it was. An accepted merge must yield the
  // listed counts and pass the validator.
  for (const auto& c : cases) {
    ByteVec md20 = c.md20;
    EXPECT_EQ(Merge(c.skel, md20), c.merged) << c.what;
    if (!c.merged) {
      EXPECT_EQ(md20, c.md20) << c.what;
      continue;
    }
    EXPECT_EQ(U32(md20, header::kSequences), c.sequences) << c.what;
    EXPECT_EQ(U32(md20, header::kBones), c.bones) << c.what;
    const auto report = fixtures::m2::ValidateImage(md20);
    EXPECT_TRUE(report.Ok()) << c.what << "\n" << report.Text();
  }

  ByteVec md20 = Md20Builder(274).Bytes();
  ASSERT_TRUE(Merge(Skel({{"SKS1", sks1AtZero}}), md20));
  // 312 is the size of the builder's empty version-274 image, which is where the payload's first
  // byte landed.
  EXPECT_EQ(U32(md20, header::kSequences + 4), 312u);

  md20 = withSequences.Bytes();
  ASSERT_TRUE(Merge(Skel({{"SKS1", sks1}, {"SKB1", skb1}}), md20));
  // Only the SKB1 payload was appended, since the image's own sequences were kept instead of the
  // SKS1 record.
  EXPECT_EQ(md20.size(), withSequences.Bytes().size() + skb1.size());
  EXPECT_EQ(U32(md20, U32(md20, header::kGlobalLoops + 4)), 33u);
  EXPECT_EQ(FirstTranslationX(md20, 0), 3.0f);
}

// Copying the 20-byte translation track over the scale track makes both tracks refer to the same
// arrays. The merge must rebase those arrays once: a second rebase would move the key offset and
// break the read below and the validator.
TEST(SkelMerge, TracksSharingArraysAreRebasedOnce) {
  ByteVec skb1 = fixtures::Skb1Payload({KeyedBone(6.5f)}, {0});
  const uint32_t bone = U32(skb1, 4);
  std::copy_n(skb1.begin() + bone + 16, 20, skb1.begin() + bone + 56);  // scale = translation
  ByteVec md20 = Md20Builder(274).Bytes();
  ASSERT_TRUE(Merge(Skel({{"SKB1", skb1}}), md20));
  EXPECT_EQ(FirstTranslationX(md20, 0), 6.5f);
  const auto report = fixtures::m2::ValidateImage(md20);
  EXPECT_TRUE(report.Ok()) << report.Text();
}

TEST(SkelMerge, AttachmentTracksAreRebasedToo) {
  fixtures::SkelAttachment a;
  a.id = 5;
  a.visibility.perSequence = {{{0, 100}, ByteVec{1, 0}}};
  const ByteVec ska1 = fixtures::Ska1Payload({a}, {0});
  ByteVec md20 = Md20Builder(274).Bytes();
  ASSERT_TRUE(Merge(Skel({{"SKA1", ska1}}), md20));
  // The visibility track starts 20 bytes into an attachment. Its values offset and sequence 0's
  // key offset are followed as for bones, down to the two stored key bytes {1, 0}.
  const uint64_t attachment = U32(md20, header::kAttachments + 4);
  const uint32_t perSequence = U32(md20, attachment + 20 + 12 + 4);
  const uint32_t keys = U32(md20, perSequence + 4);
  EXPECT_EQ(md20.at(keys), 1);
  EXPECT_EQ(md20.at(keys + 1), 0);
  const auto report = fixtures::m2::ValidateImage(md20);
  EXPECT_TRUE(report.Ok()) << report.Text();
}

}  // namespace
}  // namespace qvt::modern::assets::m2::skel
