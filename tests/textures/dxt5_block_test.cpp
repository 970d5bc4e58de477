/*
 * Checks CompressBlockWith on each BlockPath against hand-worked golden blocks, and against
 * ReferenceCompressBlock on a million generated blocks. A block is 16 pixels of R, G, B, A in row
 * order, and the result is 16 bytes of DXT5. Each golden block is also run through the reference,
 * so a golden value that disagrees with the reference fails before any path is compared. Paths
 * that are not available, or whose call returns false, are skipped.
 */
#include "textures/dxt5_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "dxt5_reference.h"

namespace qvt::modern::assets::textures::blp::dxt {
namespace {

using Block = std::array<uint8_t, 64>;
using Encoded = std::array<uint8_t, 16>;

constexpr BlockPath kPaths[] = {BlockPath::kAuto, BlockPath::kPortable, BlockPath::kSse2, BlockPath::kAvx2};

Block Solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Block block;
  for (int p = 0; p < 16; ++p) {
    block[4 * p] = r;
    block[4 * p + 1] = g;
    block[4 * p + 2] = b;
    block[4 * p + 3] = a;
  }
  return block;
}

Encoded Reference(const Block& block) {
  Encoded out;
  test::ReferenceCompressBlock(block.data(), out.data());
  return out;
}

struct Golden {
  const char* name;
  Block block;
  Encoded expected;
};

std::vector<Golden> Goldens() {
  std::vector<Golden> goldens;
  // The solid colour packs both endpoints to 25 << 11 | 25 << 5 | 6 = 0xCB26, and both alpha
  // endpoints are 255, so every index is 0.
  goldens.push_back({"solid", Solid(200, 100, 50, 255),
                     {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x26, 0xCB, 0x26, 0xCB, 0, 0, 0, 0}});
  // Alpha 17p, but pixel 0 = 127 (equally far from entries 4 and 5) and pixel 1 = 0; even
  // pixels black, odd ones white.
  Block alpha{};
  for (int p = 0; p < 16; ++p) {
    const uint8_t v = (p % 2 == 0) ? 0 : 255;
    alpha[4 * p] = alpha[4 * p + 1] = alpha[4 * p + 2] = v;
    alpha[4 * p + 3] = static_cast<uint8_t>(17 * p);
  }
  // With alpha endpoints 255 and 0, the entries are 255, 0, 218, 182, 145, 109, 72 and 36. Alpha
  // 127 lies 18 from both 145 and 109 and keeps index 4, as the low bits of 0xCC show. In colour,
  // black takes index 1 and white index 0, so each row's indices give 0x11.
  alpha[3] = 127;
  alpha[7] = 0;
  goldens.push_back({"alpha ramp with a tie", alpha,
                     {0xFF, 0x00, 0xCC, 0x6F, 0xB7, 0xE4, 0x26, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11}});
  // Columns R = 0, 80, 160, 240 from left to right, G = 255 - R, B = 0.
  Block columns{};
  for (int p = 0; p < 16; ++p) {
    const int r = 80 * (p % 4);
    columns[4 * p] = static_cast<uint8_t>(r);
    columns[4 * p + 1] = static_cast<uint8_t>(255 - r);
    columns[4 * p + 3] = 255;
  }
  // The channel ranges pack to endpoints 0xF7E0 and 0x0060, which widen to entries (240, 252, 0),
  // (0, 12, 0), (160, 172, 0) and (80, 92, 0). Every pixel is nearest the third entry, so every
  // index is 2 (0xAA).
  goldens.push_back({"red-green columns", columns,
                     {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0xF7, 0x60, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}});
  return goldens;
}

TEST(CompressBlock, GoldenBlocksOnEveryPath) {
  for (const Golden& golden : Goldens()) {
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(Reference(golden.block), golden.expected);
    for (BlockPath path : kPaths) {
      if (!PathAvailable(path)) continue;
      SCOPED_TRACE(PathName(path));
      Encoded out;
      ASSERT_TRUE(CompressBlockWith(path, golden.block.data(), out.data()));
      EXPECT_EQ(out, golden.expected);
    }
  }
}

// Blocks that reach every branch: random bytes, few distinct values (ties everywhere), one
// colour with alpha noise, narrow ranges near 0 and 255, endpoints that pack equal though
// the pixels differ, and alpha all equal.
Block Structured(std::mt19937& rng, unsigned kind) {
  Block block;
  std::uniform_int_distribution<int> byte(0, 255);
  switch (kind % 6) {
    case 0:
      for (uint8_t& v : block) v = static_cast<uint8_t>(byte(rng));
      break;
    case 1: {
      const uint8_t values[3] = {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                                 static_cast<uint8_t>(byte(rng))};
      // Each byte takes one of the same three random values.
      for (uint8_t& v : block) v = values[byte(rng) % 3];
      break;
    }
    case 2: {
      block = Solid(static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                    static_cast<uint8_t>(byte(rng)), 0);
      for (int p = 0; p < 16; ++p) block[4 * p + 3] = static_cast<uint8_t>(byte(rng));
      break;
    }
    case 3: {
      // Every channel, alpha included, stays within 0 to 15 or within 240 to 255.
      const int base = byte(rng) < 128 ? 0 : 240;
      for (uint8_t& v : block) v = static_cast<uint8_t>(base + byte(rng) % 16);
      break;
    }
    case 4: {
      // Same RGB565 corner: every channel varies only in its truncated low bits.
      const uint8_t r = static_cast<uint8_t>(byte(rng) & 0xF8), g = static_cast<uint8_t>(byte(rng) & 0xFC),
                    b = static_cast<uint8_t>(byte(rng) & 0xF8);
      for (int p = 0; p < 16; ++p) {
        block[4 * p] = static_cast<uint8_t>(r | (byte(rng) & 7));
        block[4 * p + 1] = static_cast<uint8_t>(g | (byte(rng) & 3));
        block[4 * p + 2] = static_cast<uint8_t>(b | (byte(rng) & 7));
        block[4 * p + 3] = static_cast<uint8_t>(byte(rng));
      }
      break;
    }
    default: {
      const uint8_t a = static_cast<uint8_t>(byte(rng));
      for (int p = 0; p < 16; ++p) {
        // Red rises by 17 a pixel and blue falls, green stays near red, and one alpha is shared by
        // all pixels.
        const int t = p * 17;
        block[4 * p] = static_cast<uint8_t>(t);
        block[4 * p + 1] = static_cast<uint8_t>((t + byte(rng) % 8) & 0xFF);
        block[4 * p + 2] = static_cast<uint8_t>(255 - t);
        block[4 * p + 3] = a;
      }
      break;
    }
  }
  return block;
}

TEST(CompressBlock, EveryPathMatchesTheStepByStepEncoderOnAMillionBlocks) {
  // A fixed seed gives the same sequence on every run, so a reported block number names the same
  // block each time.
  std::mt19937 rng(20261214);
  constexpr unsigned kBlocks = 1'000'000;
  unsigned mismatches = 0;
  // The loop stops after five mismatches to keep failure output short.
  for (unsigned i = 0; i < kBlocks && mismatches < 5; ++i) {
    const Block block = Structured(rng, i);
    const Encoded expected = Reference(block);
    for (BlockPath path : kPaths) {
      Encoded out{};
      // A path that cannot run on this machine returns false and is skipped.
      if (!CompressBlockWith(path, block.data(), out.data())) continue;
      if (out != expected) {
        ++mismatches;
        ADD_FAILURE() << PathName(path) << " differs on block " << i << " (kind " << i % 6 << ")";
      }
    }
  }
}

TEST(CompressBlock, PortableAndSse2AreAlwaysAvailableWhereTheyApply) {
  EXPECT_TRUE(PathAvailable(BlockPath::kPortable));
  EXPECT_TRUE(PathAvailable(BlockPath::kAuto));
#if defined(__x86_64__)
  EXPECT_TRUE(PathAvailable(BlockPath::kSse2));
#else
  EXPECT_FALSE(PathAvailable(BlockPath::kSse2));
#endif
}

}  // namespace
}  // namespace qvt::modern::assets::textures::blp::dxt
