#pragma once
// The terrain tile (ADT) records the translators read and write, as byte offsets from the
// start of each record. Chunks around them are the kit's (tag, size, payload) records with
// reversed tags; all numbers are little-endian. Access goes through the kit's loads, stores
// and ByteWriter patches, never a pointer cast.

#include <cstdint>

namespace qvt::structure::adt {

// MHDR data: flags, then the offsets of eleven top-level chunks (MCIN, MTEX, MMDX, MMID,
// MWMO, MWID, MDDF, MODF, MFBO, MH2O, MTXF), each counted from the start of this data.
namespace tile_header {
inline constexpr uint32_t kSize = 64;
inline constexpr uint32_t kFlags = 0x00;         // u32; 1 with an MFBO chunk
inline constexpr uint32_t kChunkOffsets = 0x04;  // 11 u32
inline constexpr uint32_t kChunkOffsetCount = 11;
inline constexpr uint32_t kPadding = 0x30;       // 16 zero bytes
static_assert(kChunkOffsets + 4 * kChunkOffsetCount == kPadding);
static_assert(kPadding + 16 == kSize);
}  // namespace tile_header

// MCIN entry: where map chunk m lies in the file.
namespace chunk_info {
inline constexpr uint32_t kSize = 16;
inline constexpr uint32_t kOffset = 0;     // u32 file offset of the MCNK tag
inline constexpr uint32_t kChunkSize = 4;  // u32 including the 8-byte chunk header
inline constexpr uint32_t kFlags = 8;      // u32
inline constexpr uint32_t kAsyncId = 12;   // u32
static_assert(kAsyncId + 4 == kSize);
inline constexpr uint32_t kMapChunks = 256;
}  // namespace chunk_info

// MCNK header, the first bytes of a map chunk's data. Sub-chunk offsets count from the
// MCNK tag, 8 bytes before the header.
namespace map_chunk {
inline constexpr uint32_t kSize = 128;
inline constexpr uint32_t kFlags = 0x00;            // u32
inline constexpr uint32_t kIndexX = 0x04;           // u32
inline constexpr uint32_t kIndexY = 0x08;           // u32
inline constexpr uint32_t kLayerCount = 0x0C;       // u32 MCLY entries
inline constexpr uint32_t kDoodadRefCount = 0x10;   // u32
inline constexpr uint32_t kHeightsOffset = 0x14;    // u32 MCVT
// Modern roots with kFlagHighResHoles hold a u64 hole mask here instead of the two offsets.
inline constexpr uint32_t kModernHighResHoles = 0x14;
inline constexpr uint32_t kNormalsOffset = 0x18;    // u32 MCNR
inline constexpr uint32_t kLayersOffset = 0x1C;     // u32 MCLY
inline constexpr uint32_t kRefsOffset = 0x20;       // u32 MCRF
inline constexpr uint32_t kAlphaOffset = 0x24;      // u32 MCAL
inline constexpr uint32_t kAlphaSize = 0x28;        // u32 including the chunk header
inline constexpr uint32_t kShadowOffset = 0x2C;     // u32 MCSH
inline constexpr uint32_t kShadowSize = 0x30;       // u32 including the chunk header
inline constexpr uint32_t kAreaId = 0x34;           // u32
inline constexpr uint32_t kObjectRefCount = 0x38;   // u32
inline constexpr uint32_t kHoles = 0x3C;            // u16 4 x 4 low-resolution hole map
inline constexpr uint32_t kLowQualityTextures = 0x3E;  // through 0x57
inline constexpr uint32_t kSoundEmittersOffset = 0x58;  // u32 MCSE
inline constexpr uint32_t kSoundEmitterCount = 0x5C;    // u32
inline constexpr uint32_t kLiquidOffset = 0x60;         // u32 MCLQ
inline constexpr uint32_t kLiquidSize = 0x64;           // u32
inline constexpr uint32_t kPosition = 0x68;             // 3 floats
inline constexpr uint32_t kColoursOffset = 0x74;        // u32 MCCV
inline constexpr uint32_t kHighResHoles = 0x78;         // u64 8 x 8 hole mask
static_assert(kHighResHoles + 8 == kSize);

inline constexpr uint32_t kFlagMerged = 0x8000;
inline constexpr uint32_t kFlagHighResHoles = 0x10000;
inline constexpr uint32_t kLegacyFlags = 0xFFFF;
}  // namespace map_chunk

// MCLY entry: one texture layer of a map chunk.
namespace layer {
inline constexpr uint32_t kSize = 16;
inline constexpr uint32_t kTextureIndex = 0;  // u32 into the tile's texture list
inline constexpr uint32_t kFlags = 4;         // u32
inline constexpr uint32_t kAlphaOffset = 8;   // u32 into MCAL
inline constexpr uint32_t kEffectId = 12;     // u32
static_assert(kEffectId + 4 == kSize);

inline constexpr uint32_t kFlagHasAlpha = 0x100;
inline constexpr uint32_t kFlagCompressedAlpha = 0x200;
inline constexpr uint32_t kLegacyFlags = 0x5FF;
}  // namespace layer

// MCSE entry: one sound emitter.
namespace sound_emitter {
inline constexpr uint32_t kSize = 28;
}  // namespace sound_emitter

// MH2O data starts with one header per map chunk; instances and their vertex data lie at
// offsets from the start of the MH2O data.
namespace liquid_header {
inline constexpr uint32_t kSize = 12;
inline constexpr uint32_t kInstances = 0;       // u32 offset of the first instance
inline constexpr uint32_t kInstanceCount = 4;   // u32
inline constexpr uint32_t kAttributes = 8;      // u32 offset
static_assert(kAttributes + 4 == kSize);
}  // namespace liquid_header

namespace liquid_instance {
inline constexpr uint32_t kSize = 24;
inline constexpr uint32_t kType = 0;           // u16
inline constexpr uint32_t kVertexFormat = 2;   // u16
inline constexpr uint32_t kMinHeight = 4;      // float
inline constexpr uint32_t kMaxHeight = 8;      // float
inline constexpr uint32_t kOffsetX = 12;       // u8
inline constexpr uint32_t kOffsetY = 13;       // u8
inline constexpr uint32_t kWidth = 14;         // u8
inline constexpr uint32_t kHeight = 15;        // u8
inline constexpr uint32_t kExists = 16;        // u32 offset of the exists bitmap
inline constexpr uint32_t kVertexData = 20;    // u32 offset
static_assert(kVertexData + 4 == kSize);
}  // namespace liquid_instance

// MDDF entry: one model placement. The name id is an MMID index in legacy files and a
// FileDataID in modern ones.
namespace doodad_placement {
inline constexpr uint32_t kSize = 36;
inline constexpr uint32_t kNameId = 0;     // u32
inline constexpr uint32_t kUniqueId = 4;   // u32
inline constexpr uint32_t kPosition = 8;   // 3 floats
inline constexpr uint32_t kRotation = 20;  // 3 floats
inline constexpr uint32_t kScale = 32;     // u16
inline constexpr uint32_t kFlags = 34;     // u16
static_assert(kFlags + 2 == kSize);
inline constexpr uint16_t kLegacyFlags = 0x0007;
}  // namespace doodad_placement

// MODF entry: one world-object placement, its name id as for doodad_placement.
namespace object_placement {
inline constexpr uint32_t kSize = 64;
inline constexpr uint32_t kNameId = 0;      // u32
inline constexpr uint32_t kUniqueId = 4;    // u32
inline constexpr uint32_t kPosition = 8;    // 3 floats
inline constexpr uint32_t kRotation = 20;   // 3 floats
inline constexpr uint32_t kExtents = 32;    // 6 floats
inline constexpr uint32_t kFlags = 56;      // u16
inline constexpr uint32_t kDoodadSet = 58;  // u16
inline constexpr uint32_t kNameSet = 60;    // u16
inline constexpr uint32_t kScale = 62;      // u16
static_assert(kScale + 2 == kSize);
inline constexpr uint16_t kLegacyFlags = 0xFFF3;
}  // namespace object_placement

// A map's WDT at the fixed file offsets of its legacy layout: MVER (12 bytes), MPHD with
// 32 bytes of data, MAIN with one entry per tile of the 64 x 64 grid (i = y * 64 + x).
namespace wdt {
inline constexpr uint32_t kHeaderFlags = 20;  // u32 MPHD flags: the first field of its data
inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kTiles = 60;        // MAIN data
static_assert(kHeaderFlags + kHeaderSize + 8 == kTiles);
inline constexpr uint32_t kTileCount = 4096;

namespace tile_entry {
inline constexpr uint32_t kSize = 8;
inline constexpr uint32_t kFlags = 0;    // u32
inline constexpr uint32_t kAsyncId = 4;  // u32
static_assert(kAsyncId + 4 == kSize);
inline constexpr uint32_t kFlagPresent = 0x1;
}  // namespace tile_entry

inline constexpr uint32_t kWholeSize = kTiles + kTileCount * tile_entry::kSize;
}  // namespace wdt

}  // namespace qvt::structure::adt
