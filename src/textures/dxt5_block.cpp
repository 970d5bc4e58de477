/*
 * Encodes one 4 x 4 RGBA block as 16 DXT5 bytes: the alpha half (endpoints, then 3-bit indices) in
 * bytes 0 to 7 and the colour half (RGB565 endpoints, then 2-bit indices) in bytes 8 to 15.
 * Endpoints are the block's per-channel highest and lowest values, and each pixel takes its
 * nearest palette entry, keeping the lower index on a tie. CompressBlock picks a path once, on its
 * first call, and keeps it; CompressBlockWith forces one path and reports whether it exists.
 * PathName tells which concrete path kAuto resolved to by comparing function pointers.
 */
#include "textures/dxt5_block.h"

#include <algorithm>
#include <cstring>

#include "textures/dxt5_block_x86.h"
#include "textures/dxt_packing.h"

namespace qvt::modern::assets::textures::blp::dxt {
namespace {

using BlockFn = void (*)(const uint8_t*, uint8_t*);

unsigned AbsDiff(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

// a0 is the highest alpha and a1 the lowest, so a0 >= a1. The strict `<` keeps the lower index on
// a tie. Example: endpoints 255 and 0 give palette[2] = 1530 / 7 = 218 and palette[3] = 1275 / 7 =
// 182, so an alpha of 200 is 18 from both and keeps index 2.
void EncodeAlpha(const uint8_t (&px)[64], uint8_t* out) {
  unsigned a0 = 0, a1 = 255;
  for (unsigned p = 0; p < 16; ++p) {
    a0 = std::max<unsigned>(a0, px[4 * p + 3]);
    a1 = std::min<unsigned>(a1, px[4 * p + 3]);
  }
  out[0] = static_cast<uint8_t>(a0);
  out[1] = static_cast<uint8_t>(a1);
  uint8_t indices[16] = {};
  if (a0 != a1) {  // otherwise every entry equals a0 and index 0 wins everywhere
    unsigned palette[8];
    AlphaPalette(a0, a1, palette);
    for (unsigned p = 0; p < 16; ++p) {
      const unsigned a = px[4 * p + 3];
      unsigned best = AbsDiff(a, palette[0]);
      for (unsigned j = 1; j < 8; ++j) {
        const unsigned d = AbsDiff(a, palette[j]);
        if (d < best) {
          best = d;
          indices[p] = static_cast<uint8_t>(j);
        }
      }
    }
  }
  dxt_packing::PackAlphaIndices(indices, out + 2);
}

// The endpoints are the per-channel highest and lowest corners of the block, which need not be any
// pixel's colour.
void EncodeColour(const uint8_t (&px)[64], uint8_t* out) {
  unsigned lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (unsigned p = 0; p < 16; ++p) {
    for (unsigned c = 0; c < 3; ++c) {
      lo[c] = std::min<unsigned>(lo[c], px[4 * p + c]);
      hi[c] = std::max<unsigned>(hi[c], px[4 * p + c]);
    }
  }
  // Truncation is monotone per channel, so the highest corner packs to the larger value.
  const unsigned c0 = dxt_packing::PackRgb565(hi[0], hi[1], hi[2]);
  const unsigned c1 = dxt_packing::PackRgb565(lo[0], lo[1], lo[2]);
  out[0] = static_cast<uint8_t>(c0);
  out[1] = static_cast<uint8_t>(c0 >> 8);
  out[2] = static_cast<uint8_t>(c1);
  out[3] = static_cast<uint8_t>(c1 >> 8);
  // With equal endpoints every palette entry is the same colour, so all indices are 0.
  if (c0 == c1) {
    std::memset(out + 4, 0, 4);
    return;
  }
  // Expansion shifts left without copying the high bits down, so a 5-bit 31 becomes 248 and a
  // 6-bit 63 becomes 252. The SIMD paths expand the same way, which keeps their bytes identical.
  int e[4][3] = {{static_cast<int>((c0 >> 11) << 3), static_cast<int>(((c0 >> 5) & 63) << 2),
                  static_cast<int>((c0 & 31) << 3)},
                 {static_cast<int>((c1 >> 11) << 3), static_cast<int>(((c1 >> 5) & 63) << 2),
                  static_cast<int>((c1 & 31) << 3)}};
  for (unsigned c = 0; c < 3; ++c) {
    // Thirds are rounded down: with e0 = 248 and e1 = 0, e2 = 496 / 3 = 165 and e3 = 248 / 3 = 82.
    e[2][c] = (2 * e[0][c] + e[1][c]) / 3;
    e[3][c] = (e[0][c] + 2 * e[1][c]) / 3;
  }
  uint8_t indices[16] = {};
  for (unsigned p = 0; p < 16; ++p) {
    int best = 0;
    for (unsigned j = 0; j < 4; ++j) {
      const int dr = px[4 * p] - e[j][0], dg = px[4 * p + 1] - e[j][1], db = px[4 * p + 2] - e[j][2];
      const int d = dr * dr + dg * dg + db * db;
      // `j == 0` seeds best with entry 0, and the strict `<` then keeps the first entry of equal
      // distance.
      if (j == 0 || d < best) {
        best = d;
        indices[p] = static_cast<uint8_t>(j);
      }
    }
  }
  dxt_packing::PackColourIndices(indices, out + 4);
}

// The copy gives both encoders a fixed 64-byte array to index. Alpha fills out[0..7] and colour
// fills out[8..15].
void CompressBlockPortable(const uint8_t* rgba, uint8_t* out) {
  uint8_t px[64];
  std::memcpy(px, rgba, 64);
  EncodeAlpha(px, out);
  EncodeColour(px, out + 8);
}

// On x86-64 this returns AVX2 when the processor reports it and SSE2 otherwise; on every other
// target it returns the portable encoder.
BlockFn Fastest() {
#if defined(__x86_64__)
  return CpuHasAvx2() ? &CompressBlockAvx2 : &CompressBlockSse2;
#else
  return &CompressBlockPortable;
#endif
}

// A null result means that this build or processor lacks the path. The function-local statics run
// their checks once, on the first call, and return the cached result afterwards.
BlockFn PathFunction(BlockPath path) {
  switch (path) {
    case BlockPath::kAuto: {
      static const BlockFn fastest = Fastest();
      return fastest;
    }
    case BlockPath::kPortable:
      return &CompressBlockPortable;
#if defined(__x86_64__)
    case BlockPath::kSse2:
      return &CompressBlockSse2;
    case BlockPath::kAvx2: {
      static const bool avx2 = CpuHasAvx2();
      return avx2 ? &CompressBlockAvx2 : nullptr;
    }
#else
    case BlockPath::kSse2:
    case BlockPath::kAvx2:
      return nullptr;
#endif
  }
  // Reached only for a value outside the four enumerators.
  return nullptr;
}

}  // namespace

// This static is separate from the one inside PathFunction, but Fastest() gives both the same
// function.
void CompressBlock(const uint8_t* rgba, uint8_t* out) {
  static const BlockFn fastest = Fastest();
  fastest(rgba, out);
}

bool CompressBlockWith(BlockPath path, const uint8_t* rgba, uint8_t* out) {
  const BlockFn fn = PathFunction(path);
  if (fn == nullptr) return false;
  fn(rgba, out);
  return true;
}

bool PathAvailable(BlockPath path) { return PathFunction(path) != nullptr; }

const char* PathName(BlockPath path) {
  switch (path) {
    case BlockPath::kAuto:
      // kAuto is named after the concrete path whose function pointer it equals, checking AVX2
      // first. When that path is missing, PathFunction returns nullptr, which matches no real
      // pointer, so the test falls through. Off x86-64 both checks fail and the name is
      // "portable".
      return PathName(PathFunction(BlockPath::kAuto) == PathFunction(BlockPath::kAvx2) ? BlockPath::kAvx2
                      : PathFunction(BlockPath::kAuto) == PathFunction(BlockPath::kSse2) ? BlockPath::kSse2
                                                                                        : BlockPath::kPortable);
    case BlockPath::kPortable:
      return "portable";
    case BlockPath::kSse2:
      return "sse2";
    case BlockPath::kAvx2:
      return "avx2";
  }
  // Only for a value outside the enumeration.
  return "?";
}

}  // namespace qvt::modern::assets::textures::blp::dxt
