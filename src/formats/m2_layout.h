#pragma once
// The legacy M2 model layout: the MD20 image the legacy client reads. One byte buffer that
// starts with a fixed 304-byte header of (count, offset) pairs and fixed fields, followed by
// the arrays the header points at. Every offset stored in the image counts from its first
// byte (the "M" of "MD20"). All numbers are little-endian.
//
// Shared by the writers and editors of model images and by the dependency scanner, which
// reads the texture names. Appends leave arrays at any alignment, so every access goes
// through memcpy (M2Header and the kit's loads and stores), never a pointer cast.

#include <cmath>
#include <cstdint>

#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"

namespace qvt::structure::m2 {

using modern::assets::common::FitsArray;
using modern::assets::common::ForwardTag;
using modern::assets::common::LoadU16LE;
using modern::assets::common::LoadU32LE;
using modern::assets::common::StoreF32LE;
using modern::assets::common::StoreU16LE;
using modern::assets::common::StoreU32LE;

inline constexpr uint32_t kMagic = ForwardTag("MD20");
inline constexpr uint32_t kHeaderSize = 0x130;  // 304
// The header of a modern image (versions 272..274) is longer; nothing smaller is a modern
// model the downport accepts.
inline constexpr uint32_t kMinModernImageSize = 312;
inline constexpr uint32_t kLegacyVersion = 264;
// 264 with bit 30 set: the version stamped on images downported from a modern model.
inline constexpr uint32_t kDownportedVersion = 0x40000108;

// Building blocks.
inline constexpr uint32_t kArrayRefSize = 8;   // u32 count, u32 offset
inline constexpr uint32_t kTrackRefSize = 20;  // see track::
inline constexpr uint32_t kFBlockSize = 16;    // ArrayRef of u16 times, ArrayRef of values
inline constexpr uint32_t kCompressedRotationSize = 8;

// Header fields: byte offsets from the start of the image. An array field is an ArrayRef
// (count at the offset, image offset 4 bytes later).
namespace header {
inline constexpr uint32_t kMagic = 0x000;
inline constexpr uint32_t kVersion = 0x004;
inline constexpr uint32_t kName = 0x008;
inline constexpr uint32_t kGlobalFlags = 0x010;
inline constexpr uint32_t kGlobalLoops = 0x014;       // u32 durations
inline constexpr uint32_t kSequences = 0x01C;         // sequence records
inline constexpr uint32_t kSequenceLookup = 0x024;    // u16
inline constexpr uint32_t kBones = 0x02C;             // bone records
inline constexpr uint32_t kKeyBoneLookup = 0x034;     // i16
inline constexpr uint32_t kVertices = 0x03C;          // vertex records
inline constexpr uint32_t kSkinProfileCount = 0x044;  // u32, not an array
inline constexpr uint32_t kColours = 0x048;
inline constexpr uint32_t kTextures = 0x050;
inline constexpr uint32_t kTransparencies = 0x058;    // TrackRefs
inline constexpr uint32_t kTextureTransforms = 0x060;
inline constexpr uint32_t kReplaceableTextureLookup = 0x068;
inline constexpr uint32_t kMaterials = 0x070;
inline constexpr uint32_t kBoneLookup = 0x078;         // u16
inline constexpr uint32_t kTextureLookup = 0x080;      // u16
inline constexpr uint32_t kTextureUnitLookup = 0x088;  // u16
inline constexpr uint32_t kTransparencyLookup = 0x090;
inline constexpr uint32_t kTextureTransformLookup = 0x098;
inline constexpr uint32_t kBoundingBox = 0x0A0;  // 6 floats
inline constexpr uint32_t kBoundingRadius = 0x0B8;
inline constexpr uint32_t kCollisionBox = 0x0BC;  // 6 floats
inline constexpr uint32_t kCollisionRadius = 0x0D4;
inline constexpr uint32_t kCollisionTriangles = 0x0D8;
inline constexpr uint32_t kCollisionVertices = 0x0E0;
inline constexpr uint32_t kCollisionNormals = 0x0E8;
inline constexpr uint32_t kAttachments = 0x0F0;
inline constexpr uint32_t kAttachmentLookup = 0x0F8;
inline constexpr uint32_t kEvents = 0x100;
inline constexpr uint32_t kLights = 0x108;
inline constexpr uint32_t kCameras = 0x110;
inline constexpr uint32_t kCameraLookup = 0x118;
inline constexpr uint32_t kRibbons = 0x120;
inline constexpr uint32_t kParticles = 0x128;
}  // namespace header

// TrackRef: an animated value with one (timestamps, values) ArrayRef entry per sequence.
namespace track {
inline constexpr uint32_t kInterpolation = 0;   // u16
inline constexpr uint32_t kGlobalSequence = 2;  // i16, -1 follows the model's sequences
inline constexpr uint32_t kTimestamps = 4;      // ArrayRef of ArrayRefs of u32 times
inline constexpr uint32_t kValues = 12;         // ArrayRef of ArrayRefs of values
}  // namespace track

namespace fblock {
inline constexpr uint32_t kTimes = 0;   // ArrayRef of u16
inline constexpr uint32_t kValues = 8;  // ArrayRef of values
}  // namespace fblock

namespace sequence {
inline constexpr uint32_t kSize = 64;
inline constexpr uint32_t kId = 0;         // u16 animation id
inline constexpr uint32_t kVariation = 2;  // u16
inline constexpr uint32_t kDuration = 4;   // u32 ms
inline constexpr uint32_t kSpeed = 8;      // float
inline constexpr uint32_t kFlags = 12;     // u32
inline constexpr uint32_t kFrequency = 16;
inline constexpr uint32_t kReplayMin = 20;
inline constexpr uint32_t kReplayMax = 24;
inline constexpr uint32_t kBlendTime = 28;  // legacy: u32; modern: u16 in, u16 out
inline constexpr uint32_t kBounds = 32;
inline constexpr uint32_t kRadius = 56;
inline constexpr uint32_t kNextVariation = 60;  // i16
inline constexpr uint32_t kAlias = 62;          // u16
// The sequence's keys lie in the model file itself (not in an .anim file).
inline constexpr uint32_t kFlagKeysInFile = 0x20;
inline constexpr uint32_t kFlagNotLooping = 0x01;
}  // namespace sequence

namespace bone {
inline constexpr uint32_t kSize = 88;
inline constexpr uint32_t kKeyBoneId = 0;  // i32
inline constexpr uint32_t kFlags = 4;      // u32
inline constexpr uint32_t kParent = 8;     // i16
inline constexpr uint32_t kSubmesh = 10;   // u16
inline constexpr uint32_t kTranslation = 16;  // TrackRef of 3 floats
inline constexpr uint32_t kRotation = 36;     // TrackRef of compressed rotations
inline constexpr uint32_t kScale = 56;        // TrackRef of 3 floats
inline constexpr uint32_t kPivot = 76;        // 3 floats
// Billboard and related flags in the low byte of the flags.
inline constexpr uint32_t kBillboardFlags = 0x78;
}  // namespace bone

namespace vertex {
inline constexpr uint32_t kSize = 48;
}
namespace colour {
inline constexpr uint32_t kSize = 40;
inline constexpr uint32_t kColour = 0;  // TrackRef of 3 floats
inline constexpr uint32_t kAlpha = 20;  // TrackRef of fixed-point alpha
}  // namespace colour

namespace texture {
inline constexpr uint32_t kSize = 16;
inline constexpr uint32_t kType = 0;   // 0: named by the record; 11..13 replaceable
inline constexpr uint32_t kFlags = 4;
inline constexpr uint32_t kName = 8;   // ArrayRef of chars, count includes the NUL
}  // namespace texture

namespace texture_transform {
inline constexpr uint32_t kSize = 60;
}
namespace material {
inline constexpr uint32_t kSize = 4;
inline constexpr uint32_t kRenderFlags = 0;
inline constexpr uint32_t kBlendMode = 2;
}  // namespace material

// The legacy attachment record: u32 id, u16 bone, u16 unknown, 3 floats position, and the
// animated (u8) visibility track at 20.
namespace attachment {
inline constexpr uint32_t kSize = 40;
inline constexpr uint32_t kAnimated = 20;
}  // namespace attachment

namespace camera {
inline constexpr uint32_t kSize = 100;
inline constexpr uint32_t kModernSize = 116;
inline constexpr uint32_t kType = 0;
inline constexpr uint32_t kFieldOfView = 4;
inline constexpr uint32_t kFarClip = 8;
inline constexpr uint32_t kNearClip = 12;
inline constexpr uint32_t kTracks = 16;  // position, target and roll tracks with bases
inline constexpr uint32_t kTracksSize = 84;
// Modern record: far clip at 4, near clip at 8, the same 84 bytes at 12, then a
// field-of-view track at 96.
inline constexpr uint32_t kModernFarClip = 4;
inline constexpr uint32_t kModernNearClip = 8;
inline constexpr uint32_t kModernTracks = 12;
}  // namespace camera

namespace ribbon {
inline constexpr uint32_t kSize = 176;
inline constexpr uint32_t kTextures = 0x14;   // ArrayRef of u16
inline constexpr uint32_t kMaterials = 0x1C;  // ArrayRef of u16
inline constexpr uint32_t kColour = 0x24;
inline constexpr uint32_t kAlpha = 0x38;
inline constexpr uint32_t kHeightAbove = 0x4C;
inline constexpr uint32_t kHeightBelow = 0x60;
inline constexpr uint32_t kTextureSlot = 0x84;
inline constexpr uint32_t kVisibility = 0x98;
}  // namespace ribbon

namespace particle {
inline constexpr uint32_t kSize = 476;  // 0x1DC
inline constexpr uint32_t kModernSize = 492;
inline constexpr uint32_t kFlags = 0x004;
inline constexpr uint32_t kTexture = 0x016;  // u16
inline constexpr uint32_t kGeometryModel = 0x018;
inline constexpr uint32_t kRecursionModel = 0x020;
inline constexpr uint32_t kBlendMode = 0x028;  // u8
inline constexpr uint32_t kRows = 0x030;       // u16
inline constexpr uint32_t kColumns = 0x032;    // u16
inline constexpr uint32_t kGravity = 0x084;    // TrackRef of float
inline constexpr uint32_t kColour = 0x104;     // FBlock
inline constexpr uint32_t kAlpha = 0x114;
inline constexpr uint32_t kScale = 0x124;
inline constexpr uint32_t kHeadCells = 0x13C;  // FBlock of u16
inline constexpr uint32_t kTailCells = 0x14C;  // FBlock of u16
inline constexpr uint32_t kEnabled = 0x1C8;    // TrackRef of u8
inline constexpr uint32_t kFlagPackedTexture = 0x10000;
inline constexpr uint32_t kFlagCompressedGravity = 0x800000;
}  // namespace particle

struct ArrayRef {
  uint32_t count = 0;
  uint32_t offset = 0;
};

inline ArrayRef LoadArrayRef(const uint8_t* p) { return {LoadU32LE(p), LoadU32LE(p + 4)}; }

// True when `count` elements of `elementSize` bytes at `offset` lie inside `size` bytes.
inline bool ArrayInside(uint64_t size, ArrayRef ref, uint64_t elementSize) {
  return FitsArray(size, ref.offset, ref.count, elementSize);
}
// An array worth touching: non-empty, not at offset 0 (a field never filled) and inside.
inline bool ArrayUsable(uint64_t size, ArrayRef ref, uint64_t elementSize) {
  return ref.count != 0 && ref.offset != 0 && ArrayInside(size, ref, elementSize);
}

// A view of the image's header. The caller guarantees at least kHeaderSize bytes (the
// modern editors guarantee kMinModernImageSize). No constructor: M2Header{bytes}.
struct M2Header {
  uint8_t* bytes;

  uint32_t U32(uint32_t at) const { return LoadU32LE(bytes + at); }
  void SetU32(uint32_t at, uint32_t v) const { StoreU32LE(bytes + at, v); }
  uint32_t Magic() const { return U32(header::kMagic); }
  uint32_t Version() const { return U32(header::kVersion); }
  uint32_t Count(uint32_t field) const { return U32(field); }
  uint32_t Offset(uint32_t field) const { return U32(field + 4); }
  ArrayRef Array(uint32_t field) const { return LoadArrayRef(bytes + field); }
  void SetArray(uint32_t field, ArrayRef ref) const {
    SetU32(field, ref.count);
    SetU32(field + 4, ref.offset);
  }
};

// One quaternion component as the legacy image stores it: c x 32767 to the nearest integer
// (halves away from zero), clamped to -32767..32767, plus 32767. A NaN stores as 0.0 does.
// The clamp happens in floating point: converting an out-of-range float is undefined.
inline uint16_t CompressRotationComponent(float c) {
  if (std::isnan(c)) return 32767;
  float scaled = std::round(c * 32767.0f);
  if (scaled > 32767.0f) scaled = 32767.0f;
  if (scaled < -32767.0f) scaled = -32767.0f;
  return static_cast<uint16_t>(static_cast<int32_t>(scaled) + 32767);
}

// Writes x, y, z, w at p (8 bytes).
inline void StoreCompressedRotation(uint8_t* p, float x, float y, float z, float w) {
  StoreU16LE(p, CompressRotationComponent(x));
  StoreU16LE(p + 2, CompressRotationComponent(y));
  StoreU16LE(p + 4, CompressRotationComponent(z));
  StoreU16LE(p + 6, CompressRotationComponent(w));
}

}  // namespace qvt::structure::m2
