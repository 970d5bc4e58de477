/*
 * Exercises ByteReader, ByteWriter and the chunk walker on small hand-built buffers, all
 * little-endian. Each reader case checks two things: the value read, and the Failed flag. A read
 * that does not fit returns zero and sets the flag for the rest of the reader's life, while later
 * reads that fit still answer. Array and string results are checked to point into the source
 * buffer itself. The writer tests build chunks, placeholders and padding, then read them back
 * through ChunkWalker, FirstChunk and ByteReader, so both sides must agree on the 4-byte tag plus
 * 4-byte size header.
 */
#include "formats/byte_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "formats/byte_writer.h"

namespace qvt::modern::assets::common {
namespace {

// Each case pairs an offset and a width with whether offset + width fits in the ten bytes. For
// example, {6,4} reads the values 7, 8, 9, 10 low byte first, giving 0x0A090807. {7,4} would need
// a byte at index 10, so it yields 0 and fails.
TEST(ByteReader, ReadsAtTheEdges) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    uint64_t offset;
    unsigned width;
    bool fits;
    uint64_t value;
  } const cases[] = {
      {6, 4, true, 0x0A090807},  // the last whole u32
      {7, 4, false, 0},          // one byte past
      {9, 1, true, 10},
      {10, 1, false, 0},
      {8, 2, true, 0x0A09},
      {9, 2, false, 0},
      {2, 8, true, 0x0A09080706050403},
      {3, 8, false, 0},
      {std::numeric_limits<uint64_t>::max() - 1, 4, false, 0},  // offset + 4 wraps 64 bits
  };
  // A fresh reader per case, so a failing case cannot leave the flag set for the next one.
  for (const Case& c : cases) {
    ByteReader r(bytes);
    uint64_t value = 0;
    switch (c.width) {
      case 1: value = r.U8At(c.offset); break;
      case 2: value = r.U16At(c.offset); break;
      case 4: value = r.U32At(c.offset); break;
      case 8: value = r.U64At(c.offset); break;
    }
    EXPECT_EQ(value, c.value) << c.offset << "/" << c.width;
    EXPECT_EQ(r.Failed(), !c.fits) << c.offset << "/" << c.width;
  }
}

TEST(ByteReader, FailureFlagStaysSet) {
  // The first four bytes are read in stored order and match ForwardTag. They are followed by a u32
  // of 4 and a single trailing byte.
  const std::vector<uint8_t> bytes = {0x4D, 0x56, 0x45, 0x52, 4, 0, 0, 0, 0xAA};
  ByteReader r(bytes);
  EXPECT_EQ(r.Tag(), ForwardTag("MVER"));
  EXPECT_EQ(r.U32(), 4u);
  EXPECT_EQ(r.U16(), 0u);  // one byte left: fails
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.U8At(0), 0x4D);  // later reads that fit still answer, the flag stays
  EXPECT_TRUE(r.Failed());
  // Asking Take for more bytes than are left gives an empty span, not a partial one.
  EXPECT_TRUE(r.Take(100).empty());
}

TEST(ByteReader, ACursorPastTheEndStopsAtTheEnd) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  ByteReader seek(bytes);
  seek.Seek(4);  // the end itself is fine
  EXPECT_FALSE(seek.Failed());
  // Seeking to the largest offset fails and clamps the cursor to the end, so Offset is 4 and
  // Remaining is 0 rather than a wrapped value.
  seek.Seek(std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(seek.Failed());
  EXPECT_EQ(seek.Offset(), 4u);
  EXPECT_EQ(seek.Remaining(), 0u);
  seek.Seek(0);
  EXPECT_EQ(seek.U32(), 0x04030201u);  // reads that fit still answer; the flag stays
  EXPECT_TRUE(seek.Failed());

  // A start offset past the size fails at construction and is clamped to the end in the same way.
  ByteReader start(bytes, 5);
  EXPECT_TRUE(start.Failed());
  EXPECT_EQ(start.Offset(), 4u);
  ByteReader skip(bytes);
  skip.Skip(3);
  // The skips of 3 and 2 add up to 5 of the 4 bytes, so the second skip fails and stops at the
  // end.
  skip.Skip(2);
  EXPECT_TRUE(skip.Failed());
  EXPECT_EQ(skip.Offset(), 4u);
}

TEST(ByteReader, ArrayViews) {
  std::vector<uint8_t> bytes(100);
  const ByteReader r(bytes);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Array returns a view of count x size bytes at the offset, or an empty view when that passes
  // the 100 bytes or the arithmetic wraps. For example, {4,24,4} covers bytes 4 to 100, which is
  // 96 bytes, while {4,25,4} would need 104.
  struct Case {
    uint64_t offset, count, size;
    size_t expected;
  } const cases[] = {
      {0, 25, 4, 100},        {4, 24, 4, 96},     {4, 25, 4, 0},  // one element past
      {100, 0, 4, 0},         {101, 0, 4, 0},     {50, 0, 16, 0},  // a count of 0
      {8, kMax / 2, 4, 0},                                         // count x size wraps
      {kMax, 1, 1, 0},        {0, 1, kMax, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.Array(c.offset, c.count, c.size).size(), c.expected)
        << c.offset << " " << c.count << " " << c.size;
  }
  // Rejected views leave the reader's failure flag clear.
  EXPECT_FALSE(r.Failed());
  EXPECT_EQ(r.Array(4, 24, 4).data(), bytes.data() + 4);
}

TEST(ByteReader, StringsEndAtTheZeroTheLimitOrTheEnd) {
  const std::string_view text("ab\0cdef", 7);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const ByteReader r(bytes);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // StringAt ends at the first zero, after maxLength bytes, or at the buffer end, whichever comes
  // first. An offset at or past the end gives an empty view.
  struct Case {
    uint64_t offset, maxLength;
    std::string_view expected;
  } const cases[] = {
      {0, 100, "ab"},    // up to the zero
      {0, 1, "a"},       // cut by the limit
      {3, 100, "cdef"},  // no zero: up to the end
      {3, kMax, "cdef"},
      {2, 5, ""},        // at the zero
      {6, 1, "f"},       // the last byte
      {7, 1, ""},        // at the end
      {kMax, 4, ""},     // far past it
      {1, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string_view found = r.StringAt(c.offset, c.maxLength);
    EXPECT_EQ(found, c.expected) << c.offset << " " << c.maxLength;
    // A non-empty result must alias the buffer at the requested offset.
    if (!found.empty()) {
      EXPECT_EQ(found.data(), reinterpret_cast<const char*>(bytes.data() + c.offset));
    }
  }
  EXPECT_FALSE(r.Failed());
}

// MCNK holds a u32 followed by a nested MCVT whose payload is one float. So MCNK's payload is 4 +
// 8 (the MCVT header) + 4 = 16 bytes, and each EndChunk closes the innermost open chunk.
TEST(ByteWriter, NestedChunksRoundTripThroughTheWalker) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.BeginChunk(ReversedTag("MCNK"));
  w.U32(7);
  w.BeginChunk(ReversedTag("MCVT"));
  w.F32(1.5f);
  w.EndChunk();
  w.EndChunk();
  w.BeginChunk(ReversedTag("MFBO"));
  w.EndChunk();

  ChunkWalker outer(out);
  Chunk c;
  ASSERT_TRUE(outer.Next(c));
  EXPECT_EQ(c.tag, ReversedTag("MCNK"));
  EXPECT_EQ(c.payload.size(), 4u + 8u + 4u);
  ByteReader inner(c.payload);
  EXPECT_EQ(inner.U32(), 7u);
  // The nested chunk begins after MCNK's leading u32, hence subspan(4).
  ChunkWalker sub(c.payload.subspan(4));
  Chunk s;
  ASSERT_TRUE(sub.Next(s));
  EXPECT_EQ(s.tag, ReversedTag("MCVT"));
  EXPECT_EQ(ByteReader(s.payload).F32(), 1.5f);
  ASSERT_TRUE(outer.Next(c));
  EXPECT_EQ(c.tag, ReversedTag("MFBO"));
  EXPECT_TRUE(c.payload.empty());
  EXPECT_FALSE(outer.Next(c));
  EXPECT_EQ(outer.Offset(), out.size());
  EXPECT_TRUE(FirstChunk(out, ReversedTag("MFBO"), c));
  // MFBO follows MCNK's 8-byte header and 16-byte payload, so it starts at offset 24.
  EXPECT_EQ(c.offset, 24u);
}

TEST(ByteWriter, FloatsPatchedAndReadAtAnOffsetKeepTheirBits) {
  std::vector<uint8_t> out = {9};
  ByteWriter w(out);
  // The placeholder is appended after the existing byte 9, at offset 1, and the patch writes only
  // those four bytes.
  const size_t at = w.PlaceholderU32();
  w.PatchF32(at, -2.25f);  // 0xC0100000
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 0x00, 0x00, 0x10, 0xC0}));
  ByteReader r(out);
  // Comparing bit patterns, not floats, checks that the unaligned read kept every bit.
  EXPECT_EQ(std::bit_cast<uint32_t>(r.F32At(1)), 0xC0100000u);
}

TEST(ByteWriter, PlaceholdersAndPadding) {
  std::vector<uint8_t> out = {9};
  ByteWriter w(out);
  // The placeholders take offsets 1 to 4 and 5 to 6; PadTo then fills offsets 7 to 15 with 0xEE.
  const size_t count = w.PlaceholderU32();
  const size_t small = w.PlaceholderU16();
  w.PadTo(16, 0xEE);
  EXPECT_EQ(out.size(), 16u);
  // Padding to a size already reached adds nothing.
  w.PadTo(16);
  EXPECT_EQ(out.size(), 16u);
  w.PatchU32(count, 0x11223344);
  w.PatchU16(small, 0xBEEF);
  const std::vector<uint8_t> expected = {9,    0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE, 0xEE,
                                         0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(out, expected);
}

TEST(ChunkWalker, StopsAtTheFirstRecordThatDoesNotFit) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.Tag(ForwardTag("AAAA"));
  w.U32(2);
  w.U16(0);
  w.Tag(ForwardTag("BBBB"));
  // AAAA declares 2 bytes and has them, making a 10-byte record. BBBB declares far more than the 4
  // bytes left after its size field.
  w.U32(0xFFFFFFFF);  // passes the end
  ChunkWalker walker(out);
  Chunk c;
  ASSERT_TRUE(walker.Next(c));
  EXPECT_FALSE(walker.Next(c));
  // The walker stays at the start of the refused record, offset 10.
  EXPECT_EQ(walker.Offset(), 10u);
}

}  // namespace
}  // namespace qvt::modern::assets::common
