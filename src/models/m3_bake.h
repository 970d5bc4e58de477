#pragma once
// Baking M3 animation into legacy per-bone keys: each chosen sequence's translation,
// rotation and scale tracks are sampled at every key time, the bone's transform is rebuilt
// relative to its parent's bind pose and about its pivot, and split again into keys.
// Emitter rate tracks are resampled the same way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/m3_anim_lib.h"
#include "models/m3_model.h"
#include "models/m3_seq_map.h"

namespace qvt::modern::assets::m3 {

struct BakedSeq {
  uint16_t animId = 0;
  uint32_t durationMs = 0;
  float moveSpeed = -1.0f;
};

struct BakedKeys {
  std::vector<int32_t> times;  // ascending
  std::vector<std::array<float, 3>> translations;
  std::vector<std::array<float, 4>> rotations;  // x, y, z, w
  std::vector<std::array<float, 3>> scales;
};

struct BakedScalar {
  std::vector<int32_t> times;
  std::vector<float> values;
};

struct BakeResult {
  std::vector<BakedSeq> seqs;
  // Per model bone, one optional per entry of `seqs`: empty when the bone is not animated
  // in that sequence.
  std::vector<std::vector<std::optional<BakedKeys>>> boneKeys;
  // Per model emitter; for an emitter with an animated rate, one optional per sequence.
  std::vector<std::vector<std::optional<BakedScalar>>> emitterRates;
  std::vector<std::array<float, 3>> pivots;  // per model bone
  // Set when a bake or an overlay was refused because its keys would pass kMaxBakedKeys
  // (or finding them would read more than kMaxBakeReads frames and STC entries).
  bool overBudget = false;
};

// Bones x sequences x key times grow multiplicatively: a few megabytes of hostile M3 data
// can ask for terabytes of keys. A bake that would hold more keys than this is refused.
inline constexpr size_t kMaxBakedKeys = 4'000'000;
// Finding the keys reads a sequence's STC list for every track of every bone, and every
// frame of the tracks found, also the frames outside the sequence that add no key: many
// bones sharing one long track or one long STC list would cost minutes without giving a
// single extra key. A bake that would read more than this is refused the same way.
inline constexpr uint64_t kMaxBakeReads = 4 * uint64_t{kMaxBakedKeys};

// The legacy sequence record links to the next sequence of the same animation id by an i16
// index: past this many sequences the link would wrap and send the client out of range.
inline constexpr size_t kMaxBakedSequences = 32768;
// Every baked sequence gives every bone and rate-animated emitter an entry of the result,
// and every bone, emitter, ribbon and material a track entry in the written model, whether
// or not anything is animated: a short map of many entries over a model of many parts
// would allocate their product. A bake whose sequences times those parts pass this is
// refused.
inline constexpr uint64_t kMaxBakedSlots = 500'000;

// Bakes the map's sequences found in `library`. False when no entry names a library
// sequence, or when the bake would pass kMaxBakedSequences, kMaxBakedSlots or kMaxBakedKeys
// (then `overBudget` is set); in both cases `seqs`, `boneKeys` and `emitterRates` stay
// empty, and `pivots` is filled either way.
bool BakeSequences(const Model& model, const AnimLib& library, const std::vector<SeqMap>& map,
                   const common::Mat4& importMatrix, BakeResult& result);

// Appends one static sequence (id 0, 1000 ms, move speed 0) with no keys.
void StaticBake(const Model& model, BakeResult& result);

// Gives the keys of the sequence `ambientName` of `animation` to every bone that no baked
// sequence animates, in every sequence. True when at least one bone received keys. Nothing
// is overlaid (and `overBudget` is set) when the result would pass kMaxBakedKeys.
bool OverlayAmbient(const Model& model, const AnimLib& animation, std::string_view ambientName,
                    const common::Mat4& importMatrix, BakeResult& result);

}  // namespace qvt::modern::assets::m3
