#pragma once
// Bit packing of DXT blocks, the only code the BGRA and the DDS encoders share: the RGB565
// endpoint by truncation and the index fields (3 bits per pixel for DXT5 alpha, 2 bits per
// pixel for colour), pixel 0 in the lowest bits. Their palettes differ on purpose.

#include <cstdint>

namespace qvt::modern::assets::textures::dxt_packing {

inline uint16_t PackRgb565(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}


// 16 alpha indices (0 to 7) into the 48-bit field, stored as 6 bytes, least significant first.
inline void PackAlphaIndices(const uint8_t (&indices)[16], uint8_t* out) {
  uint64_t bits = 0;
  for (unsigned p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(indices[p] & 7u) << (3 * p);
  for (unsigned i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// 16 colour indices (0 to 3) into the 32-bit field, stored as 4 bytes, least significant first.
inline void PackColourIndices(const uint8_t (&indices)[16], uint8_t* out) {
  uint32_t bits = 0;
  for (unsigned p = 0; p < 16; ++p) bits |= static_cast<uint32_t>(indices[p] & 3u) << (2 * p);
  for (unsigned i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace qvt::modern::assets::textures::dxt_packing
