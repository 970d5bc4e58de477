#pragma once
// Terrain alpha maps: the modern encodings decoded to the legacy 64 x 64 grid of 8-bit
// weights (byte index = row * 64 + column), and the 4-bit packing of the extra layers the
// legacy chunk set has no room for.

#include <cstdint>

namespace qvt::modern::adt {

inline constexpr uint32_t kAlphaCells = 4096;
inline constexpr uint32_t kPackedAlphaBytes = 2048;

// Decodes one layer's alpha data into `dst` (4096 bytes, cleared first). Uncompressed data
// of 4096 bytes or more is 8-bit, of 2048 to 4095 bytes 4-bit (even cell in the low nibble),
// anything shorter raw 8-bit cells from the start. Compressed data is a run-length stream:
// a control byte whose bit 7 selects a fill run (one value byte follows) or a copy run, and
// whose low 7 bits count the cells. Reads at most `length` bytes; cells never written stay 0.
void decodeAlphaStage(const uint8_t* src, uint32_t length, bool compressed, uint8_t* dst);

// a / 17 rounded to the nearest integer, halves up: the 4-bit weight nearest an 8-bit one.
inline uint8_t QuantizeAlpha4(uint32_t a) { return static_cast<uint8_t>(((a + 8) * 3856u) >> 16); }

// Packs 4096 cells to 2048 bytes of 4-bit weights, even cell in the low nibble.
void PackAlpha4(const uint8_t* cells, uint8_t* out);

}  // namespace qvt::modern::adt
