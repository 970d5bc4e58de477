#include <algorithm>
#include <cmath>
#include <cstring>

#include "models/m2_downport_steps.h"
#include "models/m2_downport_visits.h"

namespace qvt::modern::assets::m2::particles {
namespace {

namespace particle = structure::m2::particle;
namespace header = structure::m2::header;
namespace sequence = structure::m2::sequence;
using structure::m2::ArrayRef;
using structure::m2::LoadArrayRef;
using structure::m2::LoadU16LE;
using structure::m2::LoadU32LE;
using structure::m2::StoreU16LE;
using structure::m2::StoreU32LE;

// Arrays of cells and gravity keys are trusted only up to this many entries.
constexpr uint32_t kMaxEntries = 4096;

constexpr uint8_t kBlendLegacyAlphaKey = 3;
constexpr uint8_t kBlendLegacyMax = 4;
constexpr uint8_t kBlendModernAlphaKey = 7;

// An array of the repair steps: offset not 0, 1..4096 entries, inside the image.
bool Repairable(uint32_t size, ArrayRef ref, uint64_t elementSize) {
  return ref.offset != 0 && ref.count >= 1 && ref.count <= kMaxEntries &&
         structure::m2::ArrayInside(size, ref, elementSize);
}

// Cell indexes at or past the cell count wrap into it. The legacy client compares them as
// signed 16-bit numbers, so entries from 0x8000 up stay.
void RepairCells(uint8_t* image, uint32_t size, const uint8_t* valuesRef, int16_t cells) {
  const ArrayRef ref = LoadArrayRef(valuesRef);
  if (!Repairable(size, ref, 2)) return;
  const auto n = static_cast<uint16_t>(cells);
  for (uint32_t k = 0; k < ref.count; ++k) {
    uint8_t* entry = image + ref.offset + uint64_t{2} * k;
    const uint16_t v = LoadU16LE(entry);
    if (static_cast<int16_t>(v) >= cells) StoreU16LE(entry, static_cast<uint16_t>(v % n));
  }
}

// The sequence table decides which per-sequence gravity arrays hold keys of this file.
struct SequenceTable {
  const uint8_t* records = nullptr;  // null: no usable table
  uint32_t count = 0;

  bool KeysInFile(uint32_t j) const {
    if (records == nullptr || j >= count) return true;
    return (LoadU32LE(records + uint64_t{sequence::kSize} * j + sequence::kFlags) &
            sequence::kFlagKeysInFile) != 0;
  }
};

// A compressed gravity (i8 x, i8 y, i16 z) as the legacy float: the z strength along the
// direction the x and y components leave, in single precision.
float DecompressGravity(const uint8_t* value) {
  const auto x = static_cast<int8_t>(value[0]);
  const auto y = static_cast<int8_t>(value[1]);
  const auto z = static_cast<int16_t>(LoadU16LE(value + 2));
  const float fx = static_cast<float>(x) / 128.0f;
  const float fy = static_cast<float>(y) / 128.0f;
  const float rest = 1.0f - fx * fx - fy * fy;
  const float scale = std::sqrt(std::max(0.0f, rest));
  return -(static_cast<float>(z) * 0.04238648f) * scale;
}

// Emitters may share a track, and key arrays may overlap: each value is converted once.
void DecompressGravityTrack(uint8_t* image, uint32_t size, const uint8_t* record,
                            const SequenceTable& sequences, ValueVisits& converted) {
  const ArrayRef perSequence = LoadArrayRef(record + particle::kGravity + structure::m2::track::kValues);
  if (!Repairable(size, perSequence, structure::m2::kArrayRefSize)) return;
  for (uint32_t j = 0; j < perSequence.count; ++j) {
    if (!sequences.KeysInFile(j)) continue;  // keys kept in an .anim file
    const ArrayRef keys = LoadArrayRef(image + perSequence.offset + uint64_t{8} * j);
    if (!Repairable(size, keys, 4)) continue;
    converted.ForEachNew(keys.offset, keys.count, [image](uint32_t at) {
      structure::m2::StoreF32LE(image + at, DecompressGravity(image + at));
    });
  }
}

void RepairRecord(uint8_t* image, uint32_t size, uint8_t* record, uint32_t textureCount,
                  const SequenceTable& sequences, ValueVisits& converted) {
  const uint32_t flags = LoadU32LE(record + particle::kFlags);

  uint16_t texture = LoadU16LE(record + particle::kTexture);
  if ((flags & particle::kFlagPackedTexture) != 0) texture &= 0x1F;
  if (textureCount != 0 && texture >= textureCount) texture = 0;
  StoreU16LE(record + particle::kTexture, texture);

  uint8_t& blend = record[particle::kBlendMode];
  if (blend == kBlendModernAlphaKey) {
    blend = kBlendLegacyAlphaKey;
  } else if (blend > kBlendModernAlphaKey) {
    blend = kBlendLegacyMax;
  }

  const auto rows = static_cast<int16_t>(LoadU16LE(record + particle::kRows));
  const auto columns = static_cast<int16_t>(LoadU16LE(record + particle::kColumns));
  const auto cells = static_cast<int16_t>(rows * columns);
  if (cells >= 2) {
    RepairCells(image, size, record + particle::kHeadCells + structure::m2::fblock::kValues, cells);
    RepairCells(image, size, record + particle::kTailCells + structure::m2::fblock::kValues, cells);
  }

  if ((flags & particle::kFlagCompressedGravity) != 0) {
    DecompressGravityTrack(image, size, record, sequences, converted);
  }
  // The legacy client reads the flag as something else: it never survives.
  StoreU32LE(record + particle::kFlags, flags & ~particle::kFlagCompressedGravity);
}

}  // namespace

void Compact(M2Header h, uint32_t size) {
  const ArrayRef emitters = h.Array(header::kParticles);
  if (!structure::m2::ArrayUsable(size, emitters, particle::kModernSize)) return;
  SequenceTable sequences;
  const ArrayRef seq = h.Array(header::kSequences);
  if (structure::m2::ArrayUsable(size, seq, sequence::kSize)) {
    sequences.records = h.bytes + seq.offset;
    sequences.count = seq.count;
  }
  const uint32_t textureCount = h.Count(header::kTextures);
  ValueVisits converted(size);
  for (uint32_t i = 0; i < emitters.count; ++i) {
    uint8_t* legacy = h.bytes + emitters.offset + uint64_t{particle::kSize} * i;
    const uint8_t* modern = h.bytes + emitters.offset + uint64_t{particle::kModernSize} * i;
    if (i != 0) std::memmove(legacy, modern, particle::kSize);
    RepairRecord(h.bytes, size, legacy, textureCount, sequences, converted);
  }
}

}  // namespace qvt::modern::assets::m2::particles
