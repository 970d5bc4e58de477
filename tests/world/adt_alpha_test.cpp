/*
 * Tests the alpha decoder and the 4-bit packer. Uncompressed input is decoded by its length and
 * compressed input as a run-length stream. Every decode goes through a guarded buffer, so a write
 * outside the 4096 cells fails the test. The packing tests check the quantiser and that packing
 * undoes the 4-bit decode.
 */
#include "world/adt_alpha.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qvt::modern::adt {
namespace {

using Cells = std::vector<uint8_t>;

// Decodes into a destination guarded on both sides, so that a write outside the 4096 bytes
// shows.
Cells Decode(const Cells& src, bool compressed, uint32_t length) {
  // The decoder writes from offset 32, so 32 bytes of 0xAB sit on each side of its 4096 cells and
  // must come back unchanged.
  Cells guarded(4096 + 64, 0xAB);
  decodeAlphaStage(src.data(), length, compressed, guarded.data() + 32);
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(guarded[i], 0xAB);
    EXPECT_EQ(guarded[4096 + 32 + i], 0xAB);
  }
  return Cells(guarded.begin() + 32, guarded.begin() + 32 + 4096);
}
Cells Decode(const Cells& src, bool compressed) { return Decode(src, compressed, static_cast<uint32_t>(src.size())); }

Cells Counting(size_t n) {
  Cells c(n);
  // Cell i holds (i * 7 + 3) mod 256, so cell 0 is 3 and cell 1 is 10; a shift or a swapped nibble
  // order then shows in the result.
  for (size_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(i * 7 + 3);
  return c;
}

TEST(DecodeAlpha, UncompressedLengthsPickTheEncoding) {
  const struct {
    size_t length;
    const char* as;
  } cases[] = {{0, "zeros"}, {1, "raw"}, {2047, "raw"}, {2048, "4-bit"}, {4095, "4-bit"}, {4096, "8-bit"}, {5000, "8-bit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Cells src = Counting(c.length);
    const Cells got = Decode(src, false);
    Cells want(4096, 0);
    const std::string as = c.as;
    if (as == "raw") std::copy(src.begin(), src.end(), want.begin());
    if (as == "8-bit") std::copy(src.begin(), src.begin() + 4096, want.begin());
    if (as == "4-bit") {
      for (size_t k = 0; k < 2048; ++k) {
        // Low nibble first, each scaled by 17 so that 15 becomes 255; source byte 3 gives cells 51
        // and 0.
        want[2 * k] = static_cast<uint8_t>((src[k] & 15) * 17);
        want[2 * k + 1] = static_cast<uint8_t>((src[k] >> 4) * 17);
      }
    }
    EXPECT_EQ(got, want);
  }
}

TEST(DecodeAlpha, FourBitByteF0GivesCellsZeroThen255) {
  Cells src(2048, 0);
  src[0] = 0xF0;
  const Cells got = Decode(src, false);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 255);
}

TEST(DecodeAlpha, RunLengthStreams) {
  const auto filled = [](std::initializer_list<std::pair<size_t, uint8_t>> cells) {
    Cells c(4096, 0);
    for (const auto& [at, v] : cells) c[at] = v;
    return c;
  };
  // A byte with the high bit set fills as many cells as its low seven bits say with the next byte;
  // any other byte copies that many following bytes. A trailing 0x85 with no value writes nothing,
  // and 0x80 consumes 0x55 but writes no cell.
  const struct {
    const char* name;
    Cells src;
    Cells want;
  } cases[] = {
      {"fill then copy", {0x83, 0x40, 0x02, 0x11, 0x22}, filled({{0, 0x40}, {1, 0x40}, {2, 0x40}, {3, 0x11}, {4, 0x22}})},
      {"fill value missing", {0x02, 0x11, 0x22, 0x85}, filled({{0, 0x11}, {1, 0x22}})},
      {"copy past the input", {0x7F, 0x01, 0x02}, filled({{0, 1}, {1, 2}})},
      {"zero counts write nothing", {0x80, 0x55, 0x00, 0x81, 0x66}, filled({{0, 0x66}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.src, true), c.want);
  }
}

TEST(DecodeAlpha, AFillFromCell4090StopsAtTheEnd) {
  // 4090 cells of copies (32 runs of 127 and one of 26), then a fill of 127, then more.
  Cells src;
  // 32 * 127 + 26 = 4090 copied cells leave six, so the fill of 127 must stop after six and the
  // trailing 0x81 0x12 finds no room.
  for (int run = 0; run < 32; ++run) {
    src.push_back(127);
    src.insert(src.end(), 127, 9);
  }
  src.push_back(26);
  src.insert(src.end(), 26, 9);
  src.insert(src.end(), {0xFF, 0x77, 0x81, 0x12});
  const Cells got = Decode(src, true);
  EXPECT_EQ(got[4089], 9);
  for (size_t i = 4090; i < 4096; ++i) EXPECT_EQ(got[i], 0x77) << i;
}

TEST(DecodeAlpha, ReadsNoMoreThanTheGivenLength) {
  // The length cuts a copy run and a fill run's value; the bytes beyond must not be read.
  const Cells src = {0x03, 0x01, 0x02, 0x03, 0x81, 0x44};
  // At length 3 the copy of three finds only 0x01 and 0x02, so cell 2 stays 0. At length 5 the
  // 0x81 is read but its value at index 5 is not, so cell 3 stays 0.
  EXPECT_EQ(Decode(src, true, 3)[1], 0x02);
  EXPECT_EQ(Decode(src, true, 3)[2], 0x00);
  EXPECT_EQ(Decode(src, true, 5)[3], 0x00);
}

TEST(PackAlpha, QuantiserRoundsHalvesUpOverEveryByte) {
  for (uint32_t a = 0; a < 256; ++a) {
    const auto want = static_cast<uint8_t>(std::floor(a / 17.0 + 0.5));
    EXPECT_EQ(QuantizeAlpha4(a), want) << a;
  }
}

TEST(PackAlpha, PacksPairsLowNibbleFirstAndInvertsTheFourBitDecode) {
  Cells cells(4096, 0);
  cells[0] = 8, cells[1] = 9, cells[2] = 255, cells[3] = 255, cells[4] = 0, cells[5] = 255;
  Cells packed(2048);
  PackAlpha4(cells.data(), packed.data());
  // 8 and 9 quantise to 0 and 1 and pack low nibble first as 0x10; 0 and 255 pack as 0xF0.
  EXPECT_EQ(packed[0], 0x10);
  EXPECT_EQ(packed[1], 0xFF);
  EXPECT_EQ(packed[2], 0xF0);

  Cells x(2048);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>(i * 37 + 11);
  Cells repacked(2048);
  // 2048 bytes decode as nibbles times 17, which quantise back exactly, so repacking returns x.
  PackAlpha4(Decode(x, false).data(), repacked.data());
  EXPECT_EQ(repacked, x);
}

}  // namespace
}  // namespace qvt::modern::adt
