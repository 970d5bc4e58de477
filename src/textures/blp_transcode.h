#pragma once
// Recompresses a BLP2 texture stored as uncompressed BGRA (or BGR) pixels into DXT5, every
// level, so that the legacy client can read it.

#include <cstdint>
#include <span>
#include <vector>

namespace qvt::modern::assets::textures::blp {

// True when `out` holds the DXT5 texture: header and palette area as read, with compression
// 2, alpha depth 8 and alpha type 7, then the levels back to back. False (nothing logged)
// for anything else: not BLP2, type other than 1, not uncompressed, zero dimensions, a
// level-0 size that is not 3 or 4 bytes per pixel, a level-0 offset outside the file.
// Empty slots are passed over; a level that does not fit ends the chain, so a texture whose
// level 0 does not fit comes back with every slot empty.
bool TranscodeBlp(std::span<const uint8_t> input, std::vector<uint8_t>& out);

}  // namespace qvt::modern::assets::textures::blp
