#pragma once
// Writing a legacy model image (version 264) from a parsed M3 model and its baked
// animation. Every input produces a file; out-of-range references inside the model are
// written as harmless values (bone 0, no parent, texture 0) rather than followed.

#include <string>
#include <string_view>
#include <vector>

#include "models/m3_bake.h"
#include "models/m3_model.h"

namespace qvt::modern::assets::m3 {

// `name` is written into the header; `textureFolder` prefixes texture names (or, as
// "@skin[:prefix]", makes unnamed replaceable skin textures of opaque materials);
// `particleColour` (red, green, blue on 0..255) tints particles and ribbons when given.
// `textureNames`, when given, receives the names of the textures added for particle and
// ribbon emitters, each once. `out` is replaced at the end.
void BuildM2(const Model& model, const std::string& name, const std::string& textureFolder,
             const BakeResult& baked, const float* particleColour, std::vector<uint8_t>& out,
             std::vector<std::string>* textureNames);

// The texture name a bitmap path gets: `prefix` + the file name without folder and
// extension, lower-cased, + ".blp". "Textures\" and "Assets/Textures/Crate_Diff.dds" give
// "Textures\crate_diff.blp".
std::string LegacyTextureName(std::string_view prefix, std::string_view bitmap);

}  // namespace qvt::modern::assets::m3
