#pragma once
// Serves DDS images with DXT1, DXT3 or DXT5 blocks to the legacy client as BLP2 files with
// the same blocks. With `alphaFromLuminance`, a DXT1 image is rebuilt as DXT5 whose alpha is
// each pixel's luminance and whose colours are premultiplied by it (for textures meant to
// be drawn additively); DXT3 and DXT5 images are copied whatever the flag.

#include <cstdint>
#include <vector>

namespace qvt::modern::assets::textures::dds {

// True when `out` holds the whole BLP2 file (its previous contents replaced): header, 1024
// zero bytes of palette area, the levels back to back from offset 1172. Levels whose blocks
// run past the input end the level list, so a file in which no level fits still converts,
// with every slot empty. False, `out` untouched, for an input under 128 bytes, a magic
// other than "DDS " or a FourCC other than DXT1, DXT3 and DXT5.
bool DdsToBlp(const uint8_t* data, uint64_t size, std::vector<uint8_t>& out, bool alphaFromLuminance);

}  // namespace qvt::modern::assets::textures::dds
