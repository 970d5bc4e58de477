#pragma once
// The M3 model layout: an MD34 container, which is a 24-byte header, a table of 16-byte
// entries (tag, offset, element count, version) and the records those entries locate.
// Records name arrays through 12-byte references: u32 count, u32 index into the table (the
// array starts at that entry's offset), u32 flags. The header's root reference names the
// model record, from which everything else is reached. All numbers are little-endian.
//
// Byte offsets of each field from the start of its record, and each record's size. Only
// the fields the model reader and the animation library read are named; a record whose
// readers stop short of its end also names the bytes they need (kUsedSize). Records lie at
// any alignment, so every access goes through the kit's bounded reads.

#include <cstdint>

namespace qvt::structure::m3 {

// The file header.
namespace header {
inline constexpr uint32_t kTag = 0;          // "43DM": MD34 stored as a little-endian u32
inline constexpr uint32_t kTableOffset = 4;  // u32 file offset of the table
inline constexpr uint32_t kTableCount = 8;   // u32 number of table entries
inline constexpr uint32_t kRootCount = 12;   // the root reference: u32 count,
inline constexpr uint32_t kRootIndex = 16;   // u32 table index (the only part read),
inline constexpr uint32_t kRootFlags = 20;   // u32 flags
inline constexpr uint32_t kSize = 24;
static_assert(kRootFlags + 4 == kSize);
}  // namespace header

// One entry of the table.
namespace table_entry {
inline constexpr uint32_t kTag = 0;
inline constexpr uint32_t kOffset = 4;   // u32 file offset of the array
inline constexpr uint32_t kCount = 8;    // u32 element count (read by no one)
inline constexpr uint32_t kVersion = 12;  // u32 record version
inline constexpr uint32_t kSize = 16;
static_assert(kVersion + 4 == kSize);
}  // namespace table_entry

// A reference inside a record. The flags are never read, so a reference needs only its
// first kUsedSize bytes.
namespace ref {
inline constexpr uint32_t kCount = 0;  // u32: elements, or bytes with the NUL for a string
inline constexpr uint32_t kIndex = 4;  // u32 table index
inline constexpr uint32_t kFlags = 8;
inline constexpr uint32_t kUsedSize = 8;
inline constexpr uint32_t kSize = 12;
static_assert(kFlags + 4 == kSize && kIndex + 4 == kUsedSize);
}  // namespace ref

// The model record the header's root reference names. Each field below is a reference
// unless its comment gives a type.
namespace model {
inline constexpr uint32_t kSequences = 0x10;   // sequence records
inline constexpr uint32_t kStcs = 0x1C;        // STC records
inline constexpr uint32_t kStcLists = 0x28;    // one STC-list record per sequence
inline constexpr uint32_t kBones = 0x50;       // bone records
inline constexpr uint32_t kVertexFlags = 0x60;  // u32, see vertex::
inline constexpr uint32_t kVertices = 0x64;     // vertex bytes: the count is in bytes
inline constexpr uint32_t kDivisions = 0x70;    // division records; only the first is read
inline constexpr uint32_t kBoneLookup = 0x7C;   // u16 bone indices
inline constexpr uint32_t kBoundsMin = 0x88;    // 3 floats
inline constexpr uint32_t kBoundsMax = 0x94;    // 3 floats
inline constexpr uint32_t kBoundingRadius = 0xA0;  // float
inline constexpr uint32_t kMaterialMap = 0x12C;    // material-map entries
inline constexpr uint32_t kMaterials = 0x138;      // material records
inline constexpr uint32_t kParticleEmitters = 0x1BC;  // particle emitter records
inline constexpr uint32_t kRibbonEmitters = 0x1D4;    // ribbon emitter records
inline constexpr uint32_t kInverseBinds = 0x288;      // 4x4 float matrices
// The bytes each reader needs of the record: the model reader reads up to the inverse-bind
// reference, the animation library up to the bone reference.
inline constexpr uint32_t kModelUsedSize = 0x290;  // 656
inline constexpr uint32_t kAnimationUsedSize = 88;
static_assert(kInverseBinds + ref::kUsedSize == kModelUsedSize);
static_assert(kBones + ref::kUsedSize == kAnimationUsedSize);
}  // namespace model

// A vertex record: its stride depends on the model's vertex flags.
namespace vertex {
inline constexpr uint32_t kPosition = 0;     // 3 floats
inline constexpr uint32_t kWeights = 12;     // 4 u8
inline constexpr uint32_t kBoneIndices = 16;  // 4 u8, counted from the region's first lookup
inline constexpr uint32_t kNormal = 20;      // 3 u8 x, y, z, each b / 255 x 2 - 1
inline constexpr uint32_t kUvs = 24;         // i16 u, v; the extra pairs follow
inline constexpr uint32_t kBaseSize = 32;
// A 4-byte word before the UVs, which then start at kUvsAfterExtraWord.
inline constexpr uint32_t kFlagExtraWord = 0x200;
inline constexpr uint32_t kUvsAfterExtraWord = kUvs + 4;
// Each adds a UV pair (4 bytes) after the first.
inline constexpr uint32_t kFlagExtraUvs[] = {0x40000, 0x80000, 0x100000};
inline constexpr uint32_t kUvPairSize = 4;
}  // namespace vertex

namespace division {
inline constexpr uint32_t kFaces = 0;     // u16 corners, relative to the region's first vertex
inline constexpr uint32_t kRegions = 12;  // region records
inline constexpr uint32_t kBatches = 24;  // batch records
inline constexpr uint32_t kUsedSize = 32;
static_assert(kBatches + ref::kUsedSize == kUsedSize);
}  // namespace division

namespace region {
inline constexpr uint32_t kFirstVertex = 8;     // u32
inline constexpr uint32_t kVertexCount = 12;    // u32
inline constexpr uint32_t kFirstIndex = 16;     // u32
inline constexpr uint32_t kIndexCount = 20;     // u32
inline constexpr uint32_t kBoneCount = 24;      // u16
inline constexpr uint32_t kFirstBoneLookup = 26;  // u16
inline constexpr uint32_t kUvScale = 40;        // float, applied with 1 / 32768
inline constexpr uint32_t kUvOffset = 44;       // float
inline constexpr uint32_t kSize = 48;
static_assert(kUvOffset + 4 == kSize);
}  // namespace region

namespace batch {
inline constexpr uint32_t kRegion = 4;            // u16
inline constexpr uint32_t kMaterialMapIndex = 10;  // u16
inline constexpr uint32_t kSize = 14;
static_assert(kMaterialMapIndex + 2 <= kSize);
}  // namespace batch

namespace material_map {
inline constexpr uint32_t kType = 0;   // u32, kTypeStandard for a material record
inline constexpr uint32_t kIndex = 4;  // u32 index into the material records
inline constexpr uint32_t kSize = 8;
static_assert(kIndex + 4 == kSize);
inline constexpr uint32_t kTypeStandard = 1;
}  // namespace material_map

namespace material {
inline constexpr uint32_t kBlend = 20;  // u32 blend mode
// One reference per layer slot, each naming one layer record.
inline constexpr uint32_t kLayers = 52;
inline constexpr uint32_t kLayerStride = ref::kSize;
inline constexpr uint32_t kSize = 340;
}  // namespace material

namespace layer {
inline constexpr uint32_t kBitmap = 4;      // string reference: the texture path
inline constexpr uint32_t kUvAnimId = 192;  // u32 id of the layer's UV animation
inline constexpr uint32_t kUsedSize = 196;
static_assert(kUvAnimId + 4 == kUsedSize);
}  // namespace layer

// Each animated value is an 8-byte head whose second u32 is the animation id, then the
// initial value; the ids and initial values are named here.
namespace bone {
inline constexpr uint32_t kName = 4;              // string reference
inline constexpr uint32_t kParent = 20;           // i16, negative for a root
inline constexpr uint32_t kTranslationAnimId = 28;  // u32
inline constexpr uint32_t kTranslation = 32;      // 3 floats
inline constexpr uint32_t kRotationAnimId = 64;   // u32
inline constexpr uint32_t kRotation = 68;         // 4 floats x, y, z, w
inline constexpr uint32_t kScaleAnimId = 108;     // u32
inline constexpr uint32_t kScale = 112;           // 3 floats
inline constexpr uint32_t kSize = 160;
static_assert(kScale + 12 <= kSize);
}  // namespace bone

namespace inverse_bind {
inline constexpr uint32_t kSize = 64;  // 16 floats, row by row
}

// A particle emitter record; only records whose table entry carries kVersion are read.
namespace particle_emitter {
inline constexpr uint32_t kVersion = 24;
inline constexpr uint32_t kBone = 0;              // u32
inline constexpr uint32_t kMaterialMapIndex = 4;  // u32
inline constexpr uint32_t kSpeed1 = 20;           // float
inline constexpr uint32_t kSpeed2 = 40;           // float
inline constexpr uint32_t kAngleX = 60;           // float, degrees
inline constexpr uint32_t kAngleY = 80;           // float, degrees
inline constexpr uint32_t kSpreadX = 100;         // float
inline constexpr uint32_t kSpreadY = 120;         // float
inline constexpr uint32_t kLifespan1 = 140;       // float
inline constexpr uint32_t kLifespan2 = 160;       // float
inline constexpr uint32_t kGravity = 184;         // float
inline constexpr uint32_t kScaleMidTime = 188;    // float
inline constexpr uint32_t kColorMidTime = 192;    // float
inline constexpr uint32_t kAlphaMidTime = 196;    // float
inline constexpr uint32_t kScales = 228;          // 3 floats: start, middle, end
// Start, middle and end colour, kColorStride apart, each 4 u8 blue, green, red, alpha.
inline constexpr uint32_t kColors = 300;
inline constexpr uint32_t kColorStride = 20;
inline constexpr uint32_t kRateAnimId = 408;  // u32
inline constexpr uint32_t kRate = 412;        // float
inline constexpr uint32_t kLength = 436;      // float
inline constexpr uint32_t kWidth = 440;       // float
inline constexpr uint32_t kReserved1 = 444;   // u32
inline constexpr uint32_t kReserved2 = 508;   // u32
inline constexpr uint32_t kCellStart = 720;   // u8
inline constexpr uint32_t kCellEnd = 721;     // u8
inline constexpr uint32_t kColumns = 728;     // u16
inline constexpr uint32_t kRows = 730;        // u16
inline constexpr uint32_t kSize = 1496;
static_assert(kRows + 2 <= kSize);
}  // namespace particle_emitter

// A ribbon emitter record; only records whose table entry carries kVersion are read.
namespace ribbon_emitter {
inline constexpr uint32_t kVersion = 9;
inline constexpr uint32_t kBone = 0;              // u32
inline constexpr uint32_t kMaterialMapIndex = 4;  // u32
inline constexpr uint32_t kWidth = 228;           // float
inline constexpr uint32_t kLength = 428;          // float
inline constexpr uint32_t kSize = 760;
static_assert(kLength + 4 <= kSize);
}  // namespace ribbon_emitter

// Animation data.
namespace sequence {
inline constexpr uint32_t kName = 8;      // string reference
inline constexpr uint32_t kStartMs = 20;  // u32
inline constexpr uint32_t kEndMs = 24;    // u32
inline constexpr uint32_t kSize = 92;
static_assert(kEndMs + 4 <= kSize);
}  // namespace sequence

// The i-th STC list belongs to the i-th sequence.
namespace stc_list {
inline constexpr uint32_t kStcIndices = 12;  // u32 indices of STC records
inline constexpr uint32_t kSize = 24;
static_assert(kStcIndices + ref::kSize == kSize);
}  // namespace stc_list

namespace stc {
inline constexpr uint32_t kPriority = 12;  // u16
inline constexpr uint32_t kAnimIds = 20;   // u32 animation ids
inline constexpr uint32_t kAnimRefs = 32;  // u32 (key type << 16 | key block), parallel to kAnimIds
// One reference per key type to that type's key blocks, kKeyBlocksStride apart.
inline constexpr uint32_t kKeyBlocks = 48;
inline constexpr uint32_t kKeyBlocksStride = ref::kSize;
inline constexpr uint32_t kKeyTypes = 13;
inline constexpr uint32_t kSize = 204;
static_assert(kKeyBlocks + kKeyTypes * kKeyBlocksStride <= kSize);
}  // namespace stc

// A key block: the frame and key arrays are named by bare table indices.
namespace key_block {
inline constexpr uint32_t kFrameCount = 0;  // u32
inline constexpr uint32_t kFrameIndex = 4;  // u32 table index of the i32 frame times
inline constexpr uint32_t kKeyCount = 20;   // u32
inline constexpr uint32_t kKeyIndex = 24;   // u32 table index of the keys
inline constexpr uint32_t kSize = 32;
static_assert(kKeyIndex + 4 <= kSize);
}  // namespace key_block

// The key types read, with the size of one key.
namespace key_type {
inline constexpr uint32_t kUvOffset = 1;  // 2 floats
inline constexpr uint32_t kUvOffsetSize = 8;
inline constexpr uint32_t kVector = 2;  // 3 floats: translation and scale
inline constexpr uint32_t kVectorSize = 12;
inline constexpr uint32_t kQuaternion = 3;  // 4 floats x, y, z, w
inline constexpr uint32_t kQuaternionSize = 16;
inline constexpr uint32_t kScalar = 5;  // 1 float: emitter rate
inline constexpr uint32_t kScalarSize = 4;
}  // namespace key_type

}  // namespace qvt::structure::m3
