/*
 * Tests ChunkIndex, which walks a buffer of tag-plus-size records and answers lookups by tag. The
 * file also tests ChunkAt, ByteWriter::CopyOrEmpty and Overlaps. The shared Sample buffer holds
 * five whole records followed by a header whose size passes the end, so an index built from it
 * must stop after the fifth record. Expected offsets are sums of 8-byte headers and payloads, and
 * payload pointers are compared against the source buffer.
 */
#include "formats/chunk_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/byte_writer.h"

namespace qvt::modern::assets::common {
namespace {

// ForwardTag keeps the letters in file order, which the raw 'B' bytes in the ChunkAt test rely on.
constexpr uint32_t kA = ForwardTag("AAAA");
constexpr uint32_t kB = ForwardTag("BBBB");

// A, B(1 byte), A(2 bytes), B(3 bytes), A(0 bytes), then a header whose size passes the end.
std::vector<uint8_t> Sample() {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  w.WholeChunk(kA, {});
  const uint8_t payload[] = {1, 2, 3};
  w.WholeChunk(kB, std::span(payload, 1));
  w.WholeChunk(kA, std::span(payload, 2));
  w.WholeChunk(kB, std::span(payload, 3));
  w.WholeChunk(kA, {});
  // This trailing header starts at offset 46 and claims 100 bytes, with nothing after it.
  w.Tag(kB);
  w.U32(100);
  return bytes;
}

TEST(ChunkIndex, FindsTheFirstTheNthTheLastAndAllOfATagInFileOrder) {
  const std::vector<uint8_t> bytes = Sample();
  const ChunkIndex index(bytes);
  // The trailing header is refused, leaving five records. End is where the walk stopped: 8 + 9 +
  // 10 + 11 + 8 = 46.
  ASSERT_EQ(index.Count(), 5u);
  EXPECT_EQ(index.End(), 8u + 9 + 10 + 11 + 8);

  ASSERT_NE(index.First(kA), nullptr);
  EXPECT_EQ(index.First(kA)->offset, 0u);
  // Nth counts from zero, so Nth(kA, 1) is the second A record, at 17. There are three A records,
  // so Nth(kA, 3) finds nothing.
  ASSERT_NE(index.Nth(kA, 1), nullptr);
  EXPECT_EQ(index.Nth(kA, 1)->offset, 17u);
  EXPECT_EQ(index.Nth(kA, 1)->payload.size(), 2u);
  EXPECT_EQ(index.Nth(kA, 3), nullptr);
  ASSERT_NE(index.Last(kB), nullptr);
  EXPECT_EQ(index.Last(kB)->offset, 27u);
  EXPECT_EQ(index.Last(kB)->payload.size(), 3u);
  EXPECT_EQ(index.First(ForwardTag("CCCC")), nullptr);

  std::vector<uint64_t> offsets;
  // ForEach visits the matches in file order.
  index.ForEach(kA, [&](const Chunk& c) { offsets.push_back(c.offset); });
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 17, 38}));
}

TEST(ChunkIndex, EndsAtASizeAboveTheCeiling) {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  w.WholeChunk(kA, {});
  w.WholeChunk(kB, std::vector<uint8_t>(9));
  w.WholeChunk(kA, {});
  EXPECT_EQ(ChunkIndex(bytes).Count(), 3u);
  // The second argument caps the payload size. B's 9-byte payload is above a cap of 8, so the walk
  // ends at offset 8, and the A record after it is not indexed either.
  const ChunkIndex capped(bytes, 8);
  EXPECT_EQ(capped.Count(), 1u);
  EXPECT_EQ(capped.End(), 8u);
  EXPECT_EQ(ChunkIndex(bytes, 9).Count(), 3u);  // a size at the ceiling is still indexed
}

TEST(ChunkIndex, AWalkReplacesWhatAnEarlierWalkIndexed) {
  const std::vector<uint8_t> longer = Sample();
  std::vector<uint8_t> shorter;
  ByteWriter(shorter).WholeChunk(kB, {});
  ChunkIndex index;
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.End(), 0u);
  // Each Walk drops the records of the previous one before indexing the new buffer.
  index.Walk(longer);
  EXPECT_EQ(index.Count(), ChunkIndex(longer).Count());
  index.Walk(shorter);
  ASSERT_EQ(index.Count(), 1u);
  EXPECT_EQ(index.End(), 8u);
  EXPECT_EQ(index.First(kA), nullptr);
  ASSERT_NE(index.Last(kB), nullptr);
  // The payload view points into shorter, just past its 8-byte header, so the index holds views
  // into the bytes it walked.
  EXPECT_EQ(index.Last(kB)->payload.data(), shorter.data() + 8);
  // Walking an empty buffer returns the index to its default-constructed state.
  index.Walk({});
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.End(), 0u);
}

TEST(ChunkAt, TakesOnlyAWholeRecordOfTheTagAtTheOffset) {
  const std::vector<uint8_t> bytes = Sample();
  // ChunkAt succeeds only if the tag at the offset matches and both the header and the whole
  // payload fit. Offset 46 holds the trailing header that claims 100 bytes.
  struct Case {
    uint64_t offset;
    uint32_t tag;
    bool found;
    size_t size;
  } const cases[] = {
      {8, kB, true, 1},
      {8, kA, false, 0},                  // another tag there
      {9, kB, false, 0},                  // not a record's start
      {46, kB, false, 0},                 // its size passes the end
      {bytes.size() - 4, kB, false, 0},   // header cut short
      {~uint64_t{0} - 3, kB, false, 0},   // offset + 8 wraps 64 bits
  };
  for (const Case& c : cases) {
    Chunk found;
    EXPECT_EQ(ChunkAt(bytes, c.offset, c.tag, found), c.found) << c.offset;
    if (c.found) {
      EXPECT_EQ(found.offset, c.offset);
      EXPECT_EQ(found.payload.size(), c.size);
      EXPECT_EQ(found.payload.data(), bytes.data() + c.offset + 8);
    }
  }
  // Files that end inside the record: after the tag, and one byte short of the payload.
  Chunk found;
  const std::vector<uint8_t> tagOnly = {'B', 'B', 'B', 'B', 3, 0};
  EXPECT_FALSE(ChunkAt(tagOnly, 0, kB, found));
  const std::vector<uint8_t> payloadShort = {'B', 'B', 'B', 'B', 3, 0, 0, 0, 1, 2};
  EXPECT_FALSE(ChunkAt(payloadShort, 0, kB, found));
}

TEST(ByteWriter, CopiesAChunkOrWritesItEmpty) {
  const std::vector<uint8_t> source = Sample();
  const ChunkIndex index(source);
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // CopyOrEmpty returns the offset where it wrote the record in out. The found B payload is copied
  // under the new tag at 0; a null chunk gives an empty A record at 11.
  EXPECT_EQ(w.CopyOrEmpty(ForwardTag("XXXX"), index.Last(kB)), 0u);
  EXPECT_EQ(w.CopyOrEmpty(kA, nullptr), 11u);
  const std::vector<uint8_t> expected = {'X', 'X', 'X', 'X', 3, 0, 0, 0, 1, 2, 3,
                                         'A', 'A', 'A', 'A', 0, 0, 0, 0};
  EXPECT_EQ(out, expected);
}

TEST(Overlaps, TellsAnInputInsideTheStorageOrItsSpareCapacity) {
  std::vector<uint8_t> storage(8, 0);
  storage.reserve(32);
  const std::vector<uint8_t> elsewhere(8, 0);
  const std::span<const uint8_t> whole(storage.data(), storage.size());
  const std::span<const uint8_t> spare(storage.data() + 16, 4);  // past size, inside capacity
  const std::span<const uint8_t> straddling(storage.data() + 28, 4);
  // Overlaps compares address ranges against the storage from data() up to data() + capacity(), so
  // spare capacity past size counts.
  EXPECT_TRUE(Overlaps(storage, whole));
  EXPECT_TRUE(Overlaps(storage, whole.subspan(7)));
  EXPECT_TRUE(Overlaps(storage, spare));
  EXPECT_TRUE(Overlaps(storage, straddling));
  EXPECT_FALSE(Overlaps(storage, elsewhere));
  // Empty inputs never overlap, whatever their address.
  EXPECT_FALSE(Overlaps(storage, whole.subspan(0, 0)));  // an empty input reads nothing
  EXPECT_FALSE(Overlaps(storage, whole.subspan(4, 0)));
  // Inputs that only touch the storage's ends: the addresses are compared, never read.
  const auto begin = reinterpret_cast<uintptr_t>(storage.data());
  const std::span<const uint8_t> justBefore(reinterpret_cast<const uint8_t*>(begin - 4), 4);
  const std::span<const uint8_t> justAfter(reinterpret_cast<const uint8_t*>(begin + storage.capacity()), 4);
  // Ranges that end exactly at data(), or begin exactly at data() + capacity(), only touch the
  // storage, so they count as apart.
  EXPECT_FALSE(Overlaps(storage, justBefore));
  EXPECT_FALSE(Overlaps(storage, justAfter));
  EXPECT_FALSE(Overlaps(std::vector<uint8_t>(), elsewhere));
}

}  // namespace
}  // namespace qvt::modern::assets::common
