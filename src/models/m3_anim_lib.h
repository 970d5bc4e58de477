#pragma once
// The animation data of an M3 file (an ".m3a" library or a model's own ".m3"): which
// animation ids each bone uses, the sequences with their STC lists, and the STC records
// that map animation ids to key blocks. Key data stays in the library's bytes; a track is
// a view into them.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/chunk_reader.h"
#include "formats/m3_layout.h"

namespace qvt::modern::assets::m3 {

struct LibBone {
  uint32_t translationAnimId = 0;
  uint32_t rotationAnimId = 0;
  uint32_t scaleAnimId = 0;
};

struct LibSeq {
  std::string name;
  uint32_t startMs = 0;
  uint32_t endMs = 0;
  std::vector<uint32_t> stcIndices;  // in file order
};

struct LibStc {
  static constexpr size_t kKeyTypes = structure::m3::stc::kKeyTypes;
  std::unordered_map<uint32_t, uint32_t> animRefs;  // animation id -> (key type << 16 | block)
  std::array<uint32_t, kKeyTypes> keyBlockOffsets{};
  std::array<uint32_t, kKeyTypes> keyBlockCounts{};
  uint16_t priority = 0;
};

// Frame times and key values of one track inside AnimLib::bytes; valid while the library
// lives. The bytes carry no alignment, so they are read through Frame() and Key().
struct LibTrack {
  const uint8_t* frames = nullptr;  // `count` little-endian i32 times in milliseconds
  const uint8_t* keys = nullptr;    // `count` keys of `keySize` bytes
  uint32_t count = 0;
  uint32_t keySize = 0;

  int32_t Frame(uint32_t i) const {
    return static_cast<int32_t>(common::LoadU32LE(frames + 4ull * i));
  }
  const uint8_t* Key(uint32_t i) const { return keys + static_cast<uint64_t>(i) * keySize; }
  // Float number `component` of key i (key types 1, 2, 3 and 5 hold floats only).
  float KeyFloat(uint32_t i, uint32_t component) const {
    return common::LoadF32LE(Key(i) + 4ull * component);
  }
};

struct AnimLib {
  std::vector<uint8_t> bytes;
  std::unordered_map<std::string, LibBone> bones;
  std::vector<LibSeq> seqs;
  std::vector<LibStc> stcs;
  uint32_t keyBlockStride = structure::m3::key_block::kSize;

  // Resolves animation id `animId` of STC record `stcIndex` to a key block of `keyType`
  // with keys of `keySize` bytes. True when the block has at least one usable key and its
  // frames and keys lie inside the bytes.
  bool Track(uint32_t stcIndex, uint32_t animId, uint32_t keyType, uint32_t keySize,
             LibTrack& track) const;
};

// Reads the animation data of the M3 file in `bytes` (moved into `lib.bytes`) into the
// empty `lib`. False when the header is rejected or the root record's first 88 bytes do not
// lie inside the file; damaged arrays otherwise read as empty.
bool ParseAnimLib(std::vector<uint8_t> bytes, AnimLib& lib);

}  // namespace qvt::modern::assets::m3
