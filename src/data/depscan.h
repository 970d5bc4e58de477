#pragma once
// The dependency scanner: the names of the files a served file will make the client ask for
// next. Terrain tiles (.adt) name textures, models and world objects in their MTEX, MMDX and
// MWMO chunks; world-object roots (.wmo) name textures and doodad models (MOTX, MODN) and
// imply their group files; models (.m2, .mdx) imply their first skin file and name textures
// in their texture table.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::scripts::hostext::depscan {

// Appends the dependency names of one file to out, in the order found, duplicates
// included. Names taken from the file's contents are kept only when they look like game
// paths that stay inside the client's game data.
void Scan(std::string_view name, std::span<const uint8_t> bytes, std::vector<std::string>& out);

}  // namespace qvt::scripts::hostext::depscan
