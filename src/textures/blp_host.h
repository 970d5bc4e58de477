#pragma once
// The "modern-blp" transform: every ".blp" file the host serves. Textures that modern models
// and world objects reference first lose the mip levels above the legacy client's size
// limit; uncompressed BGRA textures are then recompressed as DXT5.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qvt::modern::assets::textures::blp {

// The largest side a modern texture keeps: 2048 for terrain tilesets (a name starting with
// "tileset" and a separator, other than the "_h.blp" and "_s.blp" companions), 1024 for
// everything else.
uint32_t TextureCap(std::string_view name);

// Transform "modern-blp". False for a name not ending in ".blp" (any case) and for a file
// neither capped nor transcoded; the file is then served as read.
bool TransformBlp(std::string_view name, std::span<const uint8_t> input, std::vector<uint8_t>& out);

// Registers "modern-blp"; called once, from the registration of all hooks in their fixed order.
void RegisterBlpHost();

}  // namespace qvt::modern::assets::textures::blp
