#pragma once
// WMO root translation: newer roots name textures and doodad models by FileDataID, carry
// chunks and shader ids the legacy client does not know and fill material bytes the legacy
// layout keeps zero. TranslateWmoRoot rewrites such a root into the legacy chunk set and
// order; a root that needs none of this is left alone.

#include <array>
#include <cstdint>
#include <vector>

#include "formats/chunk_reader.h"
#include "formats/wmo_layout.h"
#include "world/adt_resolver.h"

namespace qvt::modern::assets::wmo {

// The resolver a caller passes in, shaped as the terrain translator's. A texture
// FileDataID is handed to the function as it is, 0 included; a doodad FileDataID of 0
// never resolves.
using ResolveCtx = adt::ResolveCtx;

// The legacy root chunks in the order the legacy client reads them.
inline constexpr std::array<uint32_t, 17> kCanonicalRoot = {
    common::ReversedTag("MVER"), common::ReversedTag("MOHD"), common::ReversedTag("MOTX"),
    common::ReversedTag("MOMT"), common::ReversedTag("MOGN"), common::ReversedTag("MOGI"),
    common::ReversedTag("MOSB"), common::ReversedTag("MOPV"), common::ReversedTag("MOPT"),
    common::ReversedTag("MOPR"), common::ReversedTag("MOVV"), common::ReversedTag("MOVB"),
    common::ReversedTag("MOLT"), common::ReversedTag("MODS"), common::ReversedTag("MODN"),
    common::ReversedTag("MODD"), common::ReversedTag("MFOG")};

// Material shader ids 0 to 23 as legacy shader ids (23 is handled before the table).
inline constexpr std::array<uint8_t, 24> kShaderRemapTable = {0, 1, 2, 3, 4, 5, 0, 5, 0, 0, 4, 5,
                                                              5, 4, 4, 0, 0, 5, 0, 0, 0, 0, 0, 0};

// The two material texture fields that are translated, by byte offset in a material.
inline constexpr std::array<uint32_t, 2> kMomtTexOffsets = {structure::wmo::material::kTexture1,
                                                             structure::wmo::material::kTexture2};

// The texture an unresolved FileDataID falls back to when no earlier material has one.
using adt::kFallbackTexture;

// True when the root was translated, with out replaced by the legacy root; false when it
// needs no translation (or is larger than a 32-bit file), with out untouched. Logs a
// "wmo-mat" line for every root with materials and a "wmo-doodad" line when doodad names
// are rebuilt.
bool TranslateWmoRoot(common::ByteView input, const ResolveCtx& ctx, std::vector<uint8_t>& out);

}  // namespace qvt::modern::assets::wmo
