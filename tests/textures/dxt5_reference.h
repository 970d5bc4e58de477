/*
 * ReferenceCompressBlock turns 16 R, G, B, A pixels into one DXT5 block. The alpha endpoints are
 * the block's maximum and minimum, with six more entries made by integer division, and each pixel
 * takes the nearest entry. The colour endpoints are the per-channel maximum and minimum packed to
 * 565, widened back by shifting, with two entries a third of the way between them. Each pixel
 * takes the colour entry at the least squared RGB distance. Only a strictly smaller distance
 * replaces the best, so ties keep the lower index.
 */
#pragma once
// The DXT5 block compressor written out step by step as its definition reads, with no
// shortcut of any kind. The product's compressors are checked byte for byte against it.

#include <cstdint>
#include <cstdlib>

namespace qvt::test {

inline void ReferenceCompressBlock(const uint8_t* rgba, uint8_t* out) {
  // 1. Alpha endpoints.
  int a0 = rgba[3], a1 = rgba[3];
  for (int p = 0; p < 16; ++p) {
    if (rgba[4 * p + 3] > a0) a0 = rgba[4 * p + 3];
    if (rgba[4 * p + 3] < a1) a1 = rgba[4 * p + 3];
  }
  // a0 is never below a1, which selects the eight-entry alpha mode. When every alpha is equal, all
  // entries are that value and every index is 0.
  out[0] = static_cast<uint8_t>(a0);
  out[1] = static_cast<uint8_t>(a1);
  // 2. Alpha palette.
  const int apal[8] = {a0,
                       a1,
                       (6 * a0 + a1) / 7,
                       (5 * a0 + 2 * a1) / 7,
                       (4 * a0 + 3 * a1) / 7,
                       (3 * a0 + 4 * a1) / 7,
                       (2 * a0 + 5 * a1) / 7,
                       (a0 + 6 * a1) / 7};
  // 3. Alpha indices.
  uint64_t alphaBits = 0;
  for (int p = 0; p < 16; ++p) {
    int bestIndex = 0;
    int bestDiff = 1000;
    for (int j = 0; j < 8; ++j) {
      const int diff = std::abs(rgba[4 * p + 3] - apal[j]);
      if (diff < bestDiff) {
        bestDiff = diff;
        bestIndex = j;
      }
    }
    // Each pixel takes 3 bits, 48 in all, written below as six bytes with the lowest first.
    alphaBits |= static_cast<uint64_t>(bestIndex) << (3 * p);
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(alphaBits >> (8 * i));
  // 4. Colour endpoints.
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (int p = 0; p < 16; ++p) {
    for (int c = 0; c < 3; ++c) {
      if (rgba[4 * p + c] < lo[c]) lo[c] = rgba[4 * p + c];
      if (rgba[4 * p + c] > hi[c]) hi[c] = rgba[4 * p + c];
    }
  }
  const int packedLo = (lo[0] >> 3) << 11 | (lo[1] >> 2) << 5 | (lo[2] >> 3);
  const int packedHi = (hi[0] >> 3) << 11 | (hi[1] >> 2) << 5 | (hi[2] >> 3);
  // Putting the larger packed value first makes c0 > c1 and so selects four-colour mode; for
  // example, 0xF7E0 and 0x0060 stay in that order.
  const int c0 = packedLo > packedHi ? packedLo : packedHi;
  const int c1 = packedLo > packedHi ? packedHi : packedLo;
  out[8] = static_cast<uint8_t>(c0 & 0xFF);
  out[9] = static_cast<uint8_t>(c0 >> 8);
  out[10] = static_cast<uint8_t>(c1 & 0xFF);
  out[11] = static_cast<uint8_t>(c1 >> 8);
  // 5. One colour.
  if (c0 == c1) {
    out[12] = out[13] = out[14] = out[15] = 0;
    return;
  }
  // 6. Colour palette.
  int e[4][3];
  // Widening only shifts and does not fill the low bits, so green 63 becomes 252, not 255.
  e[0][0] = (c0 >> 11) << 3;
  e[0][1] = ((c0 >> 5) & 63) << 2;
  e[0][2] = (c0 & 31) << 3;
  e[1][0] = (c1 >> 11) << 3;
  e[1][1] = ((c1 >> 5) & 63) << 2;
  e[1][2] = (c1 & 31) << 3;
  for (int c = 0; c < 3; ++c) {
    // The division truncates: endpoints 252 and 12 give 172 and 92.
    e[2][c] = (2 * e[0][c] + e[1][c]) / 3;
    e[3][c] = (e[0][c] + 2 * e[1][c]) / 3;
  }
  // 7. Colour indices.
  uint32_t colourBits = 0;
  for (int p = 0; p < 16; ++p) {
    int bestIndex = 0;
    int bestDist = 1 << 30;
    for (int j = 0; j < 4; ++j) {
      const int dr = rgba[4 * p] - e[j][0], dg = rgba[4 * p + 1] - e[j][1], db = rgba[4 * p + 2] - e[j][2];
      const int dist = dr * dr + dg * dg + db * db;
      if (dist < bestDist) {
        bestDist = dist;
        bestIndex = j;
      }
    }
    // Each pixel takes 2 bits, with pixel 0 in the lowest bits.
    colourBits |= static_cast<uint32_t>(bestIndex) << (2 * p);
  }
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(colourBits >> (8 * i));
}

}  // namespace qvt::test
