#pragma once
// The world-object (WMO) records the translators read and patch: byte offsets of each field
// from the start of its record, and the record's size. A root file is a run of chunks (MOHD
// header, MOMT materials, MODD doodad definitions, ...); a group file is an MVER chunk and
// one MOGP chunk whose data is the group header followed by the group's sub-chunks (MOBA
// render batches, MOVT vertices, ...). All numbers are little-endian, and records lie at any
// alignment inside chunk data, so every access goes through the kit's loads and stores.

#include <cstdint>

namespace qvt::structure::wmo {

// The MOGP group header, at the start of the MOGP chunk's data.
namespace group_header {
inline constexpr uint32_t kName = 0;             // u32 offset into the root's MOGN
inline constexpr uint32_t kDescriptiveName = 4;  // u32 offset into the root's MOGN
inline constexpr uint32_t kFlags = 8;            // u32
inline constexpr uint32_t kBox = 12;             // 6 floats: minimum x, y, z, maximum x, y, z
inline constexpr uint32_t kPortalStart = 36;     // u16
inline constexpr uint32_t kPortalCount = 38;     // u16
inline constexpr uint32_t kTransBatchCount = 40;     // u16
inline constexpr uint32_t kInteriorBatchCount = 42;  // u16
inline constexpr uint32_t kExteriorBatchCount = 44;  // u16
inline constexpr uint32_t kBatchCountPadding = 46;   // u16
inline constexpr uint32_t kFogIds = 48;          // 4 u8
inline constexpr uint32_t kLiquidType = 52;      // u32
inline constexpr uint32_t kGroupId = 56;         // u32
inline constexpr uint32_t kFlags2 = 60;          // u32
inline constexpr uint32_t kSplitGroups = 64;     // i16 parent, i16 next
inline constexpr uint32_t kSize = 68;
static_assert(kSplitGroups + 4 == kSize);
}  // namespace group_header

// Bits of the group header's flags.
namespace group_flags {
inline constexpr uint32_t kBsp = 0x1;               // has MOBN and MOBR
inline constexpr uint32_t kColors = 0x4;            // has MOCV
inline constexpr uint32_t kExterior = 0x8;
inline constexpr uint32_t kLights = 0x200;          // has MOLR
inline constexpr uint32_t kDoodads = 0x800;         // has MODR
inline constexpr uint32_t kLiquid = 0x1000;         // has MLIQ
inline constexpr uint32_t kInterior = 0x2000;
inline constexpr uint32_t kSecondColors = 0x1000000;     // has a second MOCV
inline constexpr uint32_t kSecondTexCoords = 0x2000000;  // has a second MOTV
}  // namespace group_flags

// A MOBA render batch.
namespace batch {
inline constexpr uint32_t kBox = 0;           // 6 i16: minimum x, y, z, maximum x, y, z
inline constexpr uint32_t kBoxValues = 6;
inline constexpr uint32_t kBoxMax = 6;        // the maximum x, y, z within the box
// A batch flagged kFlagMaterialInBox keeps its material in this byte of the box instead.
inline constexpr uint32_t kMaterialInBox = 10;  // u8
inline constexpr uint32_t kFirstIndex = 12;   // u32
inline constexpr uint32_t kIndexCount = 16;   // u16
inline constexpr uint32_t kFirstVertex = 18;  // u16
inline constexpr uint32_t kLastVertex = 20;   // u16
inline constexpr uint32_t kFlags = 22;        // u8
inline constexpr uint32_t kMaterial = 23;     // u8
inline constexpr uint32_t kSize = 24;
static_assert(kBox + 2 * kBoxValues == kFirstIndex);
static_assert(kMaterial + 1 == kSize);
inline constexpr uint8_t kFlagMaterialInBox = 0x02;
}  // namespace batch

// Per-vertex and per-polygon entries of the group's sub-chunks.
namespace vertex {
inline constexpr uint32_t kSize = 12;  // MOVT: 3 floats x, y, z
}
namespace color {
inline constexpr uint32_t kBlue = 0;
inline constexpr uint32_t kGreen = 1;
inline constexpr uint32_t kRed = 2;
inline constexpr uint32_t kAlpha = 3;
inline constexpr uint32_t kSize = 4;  // MOCV
static_assert(kAlpha + 1 == kSize);
}  // namespace color
namespace tex_coord {
inline constexpr uint32_t kSize = 8;  // MOTV: 2 floats
}
namespace polygon {
inline constexpr uint32_t kFlags = 0;     // u8
inline constexpr uint32_t kMaterial = 1;  // u8
inline constexpr uint32_t kSize = 2;      // MOPY
static_assert(kMaterial + 1 == kSize);
}  // namespace polygon
namespace polygon2 {
inline constexpr uint32_t kFlags = 0;     // u16, of which the legacy entry keeps the low byte
inline constexpr uint32_t kMaterial = 2;  // u16, of which the legacy entry keeps the low byte
inline constexpr uint32_t kSize = 4;      // MPY2
static_assert(kMaterial + 2 == kSize);
}  // namespace polygon2

// The MOHD root header: only its flags are touched.
namespace root_header {
inline constexpr uint32_t kFlags = 60;  // u16
inline constexpr uint32_t kLodCount = 62;  // u16
inline constexpr uint32_t kSize = 64;
static_assert(kLodCount + 2 == kSize);
}  // namespace root_header

// A MOMT material.
namespace material {
inline constexpr uint32_t kFlags = 0;       // u32
inline constexpr uint32_t kShader = 4;      // u32
inline constexpr uint32_t kBlendMode = 8;   // u32
inline constexpr uint32_t kTexture1 = 12;   // u32: a MOTX offset, or a FileDataID in newer roots
inline constexpr uint32_t kEmissive = 16;   // u32 colour
inline constexpr uint32_t kFrameColor = 20;  // u32 colour
inline constexpr uint32_t kTexture2 = 24;   // u32, as kTexture1
inline constexpr uint32_t kDiffuseColor = 28;  // u32 colour
inline constexpr uint32_t kGroundType = 32;    // u32
inline constexpr uint32_t kTexture3 = 36;      // u32
inline constexpr uint32_t kColor2 = 40;        // u32
inline constexpr uint32_t kFlags2 = 44;        // u32
// Bytes the legacy client fills at run time and expects zero in the file.
inline constexpr uint32_t kTail = 48;
inline constexpr uint32_t kSize = 64;
static_assert(kFlags2 + 4 == kTail);
}  // namespace material

// A MODD doodad definition.
namespace doodad {
// u32: the name reference in the low 24 bits (a MODN offset, or an index into MODI in newer
// roots), flags in the top 8.
inline constexpr uint32_t kNameAndFlags = 0;
inline constexpr uint32_t kNameMask = 0xFFFFFF;
inline constexpr uint32_t kPosition = 4;   // 3 floats
inline constexpr uint32_t kRotation = 16;  // 4 floats
inline constexpr uint32_t kScale = 32;     // float
inline constexpr uint32_t kColor = 36;     // u32
inline constexpr uint32_t kSize = 40;
static_assert(kColor + 4 == kSize);
}  // namespace doodad

}  // namespace qvt::structure::wmo
