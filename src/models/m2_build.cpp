/*
 * Assembles a legacy model image in one Blob whose start holds the header: the name, sequences and
 * their lookup, bones with animation tracks, colours, vertices, textures, transparency, materials,
 * lookups, UV-scroll transforms and emitter blocks. Each writer appends its records to the blob
 * and then stores their count and offset in a header field through SetArray. WriteTextures must
 * run before WriteEmitterBlocks, because it returns the texture index of each emitter and ribbon.
 * WriteHeaderFields writes the bounds, magic and version last, and the finished bytes are moved
 * into the caller's buffer.
 */
#include "models/m2_build.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <unordered_map>

#include "formats/ascii.h"
#include "formats/byte_writer.h"
#include "formats/float_convert.h"
#include "formats/m2_layout.h"
#include "models/m2_blob.h"
#include "models/m2_emitters.h"
#include "models/m3_colours.h"
#include "models/srt.h"

namespace qvt::modern::assets::m3 {

namespace m2 = structure::m2;
using common::ByteWriter;
using common::Mat4;
using common::Quat;

namespace {

// Animation ids whose sequences loop.
constexpr uint16_t kLoopIds[] = {0, 4, 5, 6, 14, 25, 26, 51, 52, 69};
// M3 blend mode 0..7 to the legacy blending mode; 8 and above count as 0.
constexpr uint16_t kBlendMap[] = {0, 2, 4, 4, 5, 6, 4, 4};
// Used for a material when no texture prefix is set or the material has no bitmap.
constexpr std::string_view kPlaceholderTex = "Interface\\Icons\\INV_Misc_QuestionMark.blp";

// kFlagLoop is written for ids listed in kLoopIds and kFlagNoLoop for every other id; the
// constants below are written unchanged into every sequence, bone, material or texture record.
constexpr uint32_t kFlagLoop = 0x20;
constexpr uint32_t kFlagNoLoop = 0x21;
constexpr int16_t kFrequency = 0x7FFF;
constexpr uint32_t kBlendTime = 150;
constexpr uint32_t kBoneFlags = 0x200;
constexpr uint16_t kRenderOpaque = 0x04;
constexpr uint16_t kRenderBlended = 0x15;
constexpr uint32_t kTextureFlags = 3;

// A linear search over the ten ids.
bool IsLoopId(uint16_t id) { return std::find(std::begin(kLoopIds), std::end(kLoopIds), id) != std::end(kLoopIds); }

// Reads the header from the blob's current data pointer, so it stays valid after earlier Appends
// have moved the bytes.
void SetArray(Blob& blob, uint32_t field, uint32_t count, uint32_t offset) {
  m2::M2Header{blob.Bytes().data()}.SetArray(field, {count, offset});
}

// Narrows the size to 32 bits without a check.
template <typename T>
uint32_t Count(const std::vector<T>& v) {
  return static_cast<uint32_t>(v.size());
}

// A speed of zero or more is kept as baked; a negative or NaN speed falls back by id, so 4 and 13
// get 2.6, 5 gets 7.0 and any other id gets 0.
float MoveSpeed(const BakedSeq& seq) {
  if (seq.moveSpeed >= 0.0f) return seq.moveSpeed;  // false for a NaN
  if (seq.animId == 4 || seq.animId == 13) return 2.6f;
  if (seq.animId == 5) return 7.0f;
  return 0.0f;
}

// Seven floats: min x, y, z, max x, y, z, then the radius; every sequence gets the model's own
// bounds.
void WriteBounds(ByteWriter& w, const Model& model) {
  for (const float c : model.boundsMin) w.F32(c);
  for (const float c : model.boundsMax) w.F32(c);
  w.F32(model.radius);
}

// Gives each sequence its variation (its position among sequences of the same id) and the index of
// the next sequence with that id, or -1 for the last one. Ids [0, 4, 0] give variations [0, 0, 1]
// and next [2, -1, -1]. It then writes one record per sequence and a hashed lookup from each id to
// its first sequence.
void WriteSequences(Blob& blob, const Model& model, const BakeResult& baked) {
  const auto& seqs = baked.seqs;
  std::map<uint16_t, std::vector<uint32_t>> groups;  // ordered by id: the lookup needs it
  std::vector<uint16_t> variation(seqs.size());
  std::vector<int16_t> next(seqs.size(), -1);
  for (uint32_t i = 0; i < seqs.size(); ++i) {
    auto& group = groups[seqs[i].animId];
    variation[i] = static_cast<uint16_t>(group.size());
    if (!group.empty()) next[group.back()] = static_cast<int16_t>(i);
    group.push_back(i);
  }

  std::vector<uint8_t> records;
  ByteWriter w(records);
  w.Reserve(seqs.size() * m2::sequence::kSize);
  for (uint32_t i = 0; i < seqs.size(); ++i) {
    w.U16(seqs[i].animId);
    w.U16(variation[i]);
    w.U32(seqs[i].durationMs);
    w.F32(MoveSpeed(seqs[i]));
    w.U32(IsLoopId(seqs[i].animId) ? kFlagLoop : kFlagNoLoop);
    w.I16(kFrequency);
    w.U16(0);
    w.U32(0);  // replay minimum
    w.U32(0);  // replay maximum
    w.U32(kBlendTime);
    WriteBounds(w, model);
    // Chains the sequence to the next variation of its id.
    w.I16(next[i]);
    // The sequence's own index.
    w.U16(static_cast<uint16_t>(i));
  }
  SetArray(blob, m2::header::kSequences, Count(seqs), blob.Append(records));

  // Open addressing by animation id, ids inserted in ascending order.
  const size_t size = std::max<size_t>(2, 2 * groups.size());
  // At least twice as many slots as distinct ids, so probing always reaches a free slot; 0xFFFF
  // marks an empty slot. With ids {1, 5} the size is 4: id 1 takes slot 1, and id 5 hashes to 1
  // and moves on to slot 2.
  std::vector<uint16_t> lookup(size, 0xFFFF);
  for (const auto& [id, members] : groups) {
    size_t slot = id % size;
    while (lookup[slot] != 0xFFFF) slot = (slot + 1) % size;
    // The group's first member is its variation-0 sequence.
    lookup[slot] = static_cast<uint16_t>(members.front());
  }
  std::vector<uint8_t> bytes;
  ByteWriter lw(bytes);
  for (const uint16_t v : lookup) lw.U16(v);
  // The lookup's count is the table size, empty slots included.
  SetArray(blob, m2::header::kSequenceLookup, static_cast<uint32_t>(size), blob.Append(bytes));
}

// Particle emitters turn their bone: the bone's bind rotation inverted, then the emitter's
// angles about X and Y. A later emitter on the same bone wins.
std::unordered_map<uint32_t, Quat> EmitterRotations(const Model& model) {
  std::unordered_map<uint32_t, Quat> rotations;
  for (const Emitter& e : model.emitters) {
    // An emitter whose bone has no inverse bind matrix adds no rotation.
    if (e.bone >= model.inverseBind.size()) continue;
    // Degrees to radians.
    const float a = e.angleX * std::numbers::pi_v<float> / 180.0f;
    const float b = e.angleY * std::numbers::pi_v<float> / 180.0f;
    Mat4 bind = common::AffineInverse(model.inverseBind[e.bone]);
    for (size_t c = 0; c < 3; ++c) bind.at(3, c) = 0.0f;
    // rx turns by a about X and ry turns by b about Y; their product is applied ahead of the bind
    // matrix.
    Mat4 rx = Mat4::Identity(), ry = Mat4::Identity();
    rx.at(1, 1) = std::cos(a);
    rx.at(1, 2) = std::sin(a);
    rx.at(2, 1) = -std::sin(a);
    rx.at(2, 2) = std::cos(a);
    ry.at(0, 0) = std::cos(b);
    ry.at(0, 2) = -std::sin(b);
    ry.at(2, 0) = std::sin(b);
    ry.at(2, 2) = std::cos(b);
    rotations[e.bone] = common::QuatFromMatrix(common::Multiply(common::Multiply(rx, ry), bind));
  }
  return rotations;
}

// A zero or NaN squared length (both fail `sq > 0`) returns q unchanged instead of dividing by
// zero.
Quat NormalizedIfNonZero(const Quat& q) {
  const float sq = common::Dot(q, q);
  if (!(sq > 0.0f)) return q;
  const float len = std::sqrt(sq);
  return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

// Four compressed 16-bit components, in the quaternion's own order.
void PutRotation(ByteWriter& w, const Quat& q) {
  for (const float c : q) w.U16(m2::CompressRotationComponent(c));
}

// Writes the compressed rotation at `at`, inside bytes already appended.
void PatchRotation(ByteWriter& w, size_t at, const Quat& q) {
  // Component c goes to at + 2c.
  for (size_t c = 0; c < 4; ++c) w.PatchU16(at + 2 * c, m2::CompressRotationComponent(q[c]));
}

// Empty for a sequence without keys; otherwise a view of that sequence's key times, valid while
// perSeq lives.
std::optional<std::span<const int32_t>> TimesOf(const std::vector<std::optional<BakedKeys>>& perSeq,
                                                size_t j) {
  if (!perSeq[j]) return std::nullopt;
  return perSeq[j]->times;
}

// `member` picks the translations or the scales; each key is written as three floats, 12 bytes.
TrackRef VectorTrack(Blob& blob, const std::vector<std::optional<BakedKeys>>& perSeq,
                     std::vector<std::array<float, 3>> BakedKeys::*member) {
  return KeyedTrackWith(
      blob, perSeq.size(), [&](size_t j) { return TimesOf(perSeq, j); },
      [&](size_t j, ByteWriter& w) {
        // Sized once, then filled in place: one resize instead of one per float.
        const auto& values = (*perSeq[j]).*member;
        size_t at = w.Size();
        w.Zeros(values.size() * 12);
        for (const auto& v : values) {
          for (const float c : v) {
            w.PatchF32(at, c);
            at += 4;
          }
        }
      });
}

// Without an emitter rotation the keys are written as baked. With one, each normalised key is
// turned into a matrix, multiplied by the normalised emitter matrix and turned back into a
// quaternion.
TrackRef RotationTrack(Blob& blob, const std::vector<std::optional<BakedKeys>>& perSeq,
                       const Quat* emitterRotation) {
  const Mat4 emitter =
      emitterRotation ? common::MatrixFromQuat(NormalizedIfNonZero(*emitterRotation)) : Mat4{};
  return KeyedTrackWith(
      blob, perSeq.size(), [&](size_t j) { return TimesOf(perSeq, j); },
      [&](size_t j, ByteWriter& w) {
        size_t at = w.Size();
        w.Zeros(perSeq[j]->rotations.size() * m2::kCompressedRotationSize);
        // Reset for each sequence, so sign continuity is kept only between keys of one sequence.
        Quat previous{};
        bool first = true;
        for (const Quat& k : perSeq[j]->rotations) {
          Quat q = k;
          if (emitterRotation) {
            q = common::QuatFromMatrix(
                common::Multiply(common::MatrixFromQuat(NormalizedIfNonZero(k)), emitter));
            // The matrix-to-quaternion step picks its own sign; keep neighbours continuous.
            if (!first && common::Dot(q, previous) < 0.0f) {
              for (float& c : q) c = -c;
            }
          }
          // Writes into the zeroed space reserved above, one compressed rotation per key.
          PatchRotation(w, at, q);
          at += m2::kCompressedRotationSize;
          previous = q;
          first = false;
        }
      });
}

// Writes one record per model bone plus a one-entry key-bone lookup holding -1.
void WriteBones(Blob& blob, const Model& model, const BakeResult& baked) {
  const auto rotations = EmitterRotations(model);
  const auto sequences = Count(baked.seqs);
  std::vector<uint8_t> records;
  ByteWriter w(records);
  w.Reserve(model.bones.size() * m2::bone::kSize);
  // Stands in for bones past baked.boneKeys; static, so the reference taken below outlives the
  // loop iteration.
  static const std::vector<std::optional<BakedKeys>> kNoKeys;
  for (size_t b = 0; b < model.bones.size(); ++b) {
    const auto& perSeq = b < baked.boneKeys.size() ? baked.boneKeys[b] : kNoKeys;
    // A bone counts as animated when any sequence has keys for it.
    const bool keyed = std::any_of(perSeq.begin(), perSeq.end(), [](const auto& k) { return k.has_value(); });
    const auto found = rotations.find(static_cast<uint32_t>(b));
    // Points into `rotations`, which lives until the function returns.
    const Quat* emitter = found == rotations.end() ? nullptr : &found->second;

    TrackRef translation, rotation, scale;
    // Animated bones get three keyed tracks, with the emitter rotation folded into the rotation
    // keys. An unanimated bone under an emitter gets only a static rotation across all sequences.
    // Any other bone keeps three default tracks.
    if (keyed) {
      translation = VectorTrack(blob, perSeq, &BakedKeys::translations);
      rotation = RotationTrack(blob, perSeq, emitter);
      scale = VectorTrack(blob, perSeq, &BakedKeys::scales);
    } else if (emitter) {
      std::vector<uint8_t> q;
      ByteWriter qw(q);
      PutRotation(qw, *emitter);
      rotation = StaticTrack(blob, q.data(), q.size(), sequences);
    }

    const int parent = model.bones[b].parent;
    w.I32(-1);  // key-bone id
    w.U32(kBoneFlags);
    // A parent index that names no bone makes the bone a root.
    w.I16(parent >= 0 && static_cast<size_t>(parent) < model.bones.size() ? static_cast<int16_t>(parent)
                                                                          : int16_t{-1});
    w.U16(0);  // submesh id
    w.U32(0);
    // The tracks are appended to the same vector `w` writes into, so they land between the header
    // fields and the pivot.
    AppendTrack(records, translation);
    AppendTrack(records, rotation);
    AppendTrack(records, scale);
    // Bones without a baked pivot sit at the origin.
    const auto pivot = b < baked.pivots.size() ? baked.pivots[b] : std::array<float, 3>{0, 0, 0};
    for (const float c : pivot) w.F32(c);
  }
  SetArray(blob, m2::header::kBones, Count(model.bones), blob.Append(records));

  std::vector<uint8_t> keyBone;
  ByteWriter(keyBone).I16(-1);
  SetArray(blob, m2::header::kKeyBoneLookup, 1, blob.Append(keyBone));
}

// One colour per alpha in the ColourTable; with none, no colours array is written. Each colour is
// a static white RGB track plus a static alpha track scaled to 0..32767, so alpha 1.0 gives 32767
// and 0.5 gives 16383 after truncation.
void WriteColours(Blob& blob, const Model& model, uint32_t sequences) {
  const ColourTable colours(model);
  if (colours.Alphas().empty()) return;
  std::vector<uint8_t> records;
  ByteWriter w(records);
  std::vector<uint8_t> white;
  ByteWriter ww(white);
  for (int i = 0; i < 3; ++i) ww.F32(1.0f);
  for (const float alpha : colours.Alphas()) {
    AppendTrack(records, StaticTrack(blob, white.data(), white.size(), sequences));
    uint8_t a[2];
    common::StoreU16LE(a, static_cast<uint16_t>(common::TruncateToRange(alpha * 32767.0f, -32768, 32767, 0)));
    AppendTrack(records, StaticTrack(blob, a, 2, sequences));
  }
  SetArray(blob, m2::header::kColours, Count(colours.Alphas()), blob.Append(records));
}

// Weights are made to sum to 255. A zero sum puts everything on the first weight; otherwise
// weights 1..3 are scaled by 255/sum, rounded down, and the first takes the rest. {100, 100, 100,
// 0} has sum 300 and becomes {85, 85, 85, 0}.
void WriteVertices(Blob& blob, const Model& model) {
  std::vector<uint8_t> records;
  ByteWriter w(records);
  w.Reserve(model.vertices.size() * m2::vertex::kSize);
  for (size_t i = 0; i < model.vertices.size(); ++i) {
    const Vertex& v = model.vertices[i];
    for (const float c : v.position) w.F32(c);
    std::array<uint8_t, 4> weights = v.weights;
    const unsigned sum = weights[0] + weights[1] + weights[2] + weights[3];
    if (sum == 0) {
      weights = {255, 0, 0, 0};
    } else if (sum != 255) {
      unsigned rest = 0;
      for (size_t k = 1; k < 4; ++k) {
        weights[k] = static_cast<uint8_t>(weights[k] * 255u / sum);
        rest += weights[k];
      }
      weights[0] = static_cast<uint8_t>(255u - rest);
    }
    for (const uint8_t x : weights) w.U8(x);
    // The vertex's region sets where its bone indexes start in the bone lookup; a vertex or region
    // outside the tables starts at 0.
    const uint16_t region = i < model.vertexRegion.size() ? model.vertexRegion[i] : 0;
    const uint32_t first = region < model.regions.size() ? model.regions[region].firstBoneLookup : 0;
    for (size_t k = 0; k < 4; ++k) {
      // Like the bone lookup itself, an entry that names no bone is written as bone 0.
      const uint64_t entry = static_cast<uint64_t>(v.boneIndices[k]) + first;
      // A slot with zero weight is written as bone 0 as well; the entry is summed in 64 bits so it
      // cannot wrap.
      const bool named = weights[k] != 0 && entry < model.boneLookup.size() &&
                         model.boneLookup[entry] < model.bones.size();
      w.U8(named ? static_cast<uint8_t>(model.boneLookup[entry] & 0xFF) : uint8_t{0});
    }
    for (const float c : v.normal) w.F32(c);
    for (const float c : v.uv0) w.F32(c);
    for (const float c : v.uv1) w.F32(c);
  }
  SetArray(blob, m2::header::kVertices, Count(model.vertices), blob.Append(records));
  // The image declares one skin profile.
  m2::M2Header{blob.Bytes().data()}.SetU32(m2::header::kSkinProfileCount, 1);
}

// One texture record: type, name length including the terminating NUL, and the name's blob offset;
// skin slots keep length and offset 0.
struct TexRec {
  uint32_t type = 0;
  uint32_t nameLength = 0;
  uint32_t nameOffset = 0;
};

// Appends the name with its NUL and returns its offset.
uint32_t AppendName(Blob& blob, const std::string& name) {
  return blob.Append(name.c_str(), name.size() + 1);
}

// Textures: one per material, then the emitters' and ribbons' own.
struct Textures {
  // Texture indexes for each emitter and ribbon, in model order.
  std::vector<uint16_t> emitter, ribbon;
};

Textures WriteTextures(Blob& blob, const Model& model, const std::vector<Material>& materials,
                       const std::string& textureFolder, std::vector<std::string>* textureNames) {
  // "@skin" mode takes its prefix from after the first colon; without a colon the prefix is empty.
  const bool skinMode = textureFolder.rfind("@skin", 0) == 0;
  std::string prefix = textureFolder;
  if (skinMode) {
    const size_t colon = textureFolder.find(':');
    prefix = colon == std::string::npos ? std::string() : textureFolder.substr(colon + 1);
  }

  std::vector<TexRec> records;
  // Opaque materials with a bitmap take skin types 11, 12, 13, and every later one stays at 13, so
  // four such materials give 11, 12, 13, 13.
  uint32_t skinSlot = 11;
  for (const Material& m : materials) {
    if (skinMode && !m.bitmap.empty() && m.blend == 0) {
      records.push_back({skinSlot, 0, 0});
      skinSlot = std::min<uint32_t>(skinSlot + 1, 13);
      continue;
    }
    // Without a prefix (always the case for "@skin" with no colon) or without a bitmap, the
    // placeholder name is used.
    const std::string name = !prefix.empty() && !m.bitmap.empty() ? LegacyTextureName(prefix, m.bitmap)
                                                                    : std::string(kPlaceholderTex);
    records.push_back({0, static_cast<uint32_t>(name.size() + 1), AppendName(blob, name)});
  }

  Textures result;
  std::unordered_map<std::string, uint16_t> added;
  // With no bitmap or no prefix, an emitter or ribbon reuses its material's texture, whose record
  // index equals the material index; a material index past the table gives 0. Otherwise each
  // distinct name gets one record after the material textures, shared by emitters and ribbons and
  // reported once to textureNames.
  const auto indexFor = [&](uint32_t material, const std::string& bitmap) -> uint16_t {
    uint16_t index = static_cast<uint16_t>(material < materials.size() ? material : 0);
    if (bitmap.empty() || prefix.empty()) return index;
    const std::string name = LegacyTextureName(prefix, bitmap);
    if (const auto found = added.find(name); found != added.end()) return found->second;
    index = static_cast<uint16_t>(records.size());
    records.push_back({0, static_cast<uint32_t>(name.size() + 1), AppendName(blob, name)});
    added.emplace(name, index);
    if (textureNames != nullptr) textureNames->push_back(name);
    return index;
  };
  for (const Emitter& e : model.emitters) result.emitter.push_back(indexFor(e.material, e.bitmap));
  for (const Ribbon& r : model.ribbons) result.ribbon.push_back(indexFor(r.material, r.bitmap));

  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  // Each record is 16 bytes: type, flags, name length, name offset.
  for (const TexRec& t : records) {
    w.U32(t.type);
    w.U32(kTextureFlags);
    w.U32(t.nameLength);
    w.U32(t.nameOffset);
  }
  SetArray(blob, m2::header::kTextures, Count(records), blob.Append(bytes));
  return result;
}

// A single transparency, a static 32767 in every sequence, which the one-entry transparency lookup
// points at.
void WriteTransparency(Blob& blob, uint32_t sequences) {
  uint8_t opaque[2];
  common::StoreU16LE(opaque, 32767);
  std::vector<uint8_t> record;
  AppendTrack(record, StaticTrack(blob, opaque, 2, sequences));
  SetArray(blob, m2::header::kTransparencies, 1, blob.Append(record));
}

void WriteMaterials(Blob& blob, const std::vector<Material>& materials) {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  for (const Material& m : materials) {
    w.U16(m.blend == 0 ? kRenderOpaque : kRenderBlended);
    // Blend modes of 8 and above use the mode-0 mapping.
    w.U16(m.blend < std::size(kBlendMap) ? kBlendMap[m.blend] : kBlendMap[0]);
  }
  SetArray(blob, m2::header::kMaterials, Count(materials), blob.Append(bytes));
}

void WriteU16Array(Blob& blob, uint32_t field, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  for (const uint16_t v : values) w.U16(v);
  SetArray(blob, field, Count(values), blob.Append(bytes));
}

// Indexes past the bone array become 0, and an empty bone lookup becomes {0}. The texture lookup
// is the identity over materials, matching one texture record per material, and the texture-unit
// and transparency lookups each hold a single 0.
void WriteLookups(Blob& blob, const Model& model, size_t materialCount) {
  std::vector<uint16_t> bones = model.boneLookup;
  // An entry that names no bone would send the client past the bone array.
  for (uint16_t& b : bones) {
    if (b >= model.bones.size()) b = 0;
  }
  if (bones.empty()) bones = {0};
  WriteU16Array(blob, m2::header::kBoneLookup, bones);
  std::vector<uint16_t> textures(materialCount);
  for (size_t i = 0; i < materialCount; ++i) textures[i] = static_cast<uint16_t>(i);
  WriteU16Array(blob, m2::header::kTextureLookup, textures);
  WriteU16Array(blob, m2::header::kTextureUnitLookup, {0});
  WriteU16Array(blob, m2::header::kTransparencyLookup, {0});
}

// The offset travelled over one period, rounded to whole repeats and keeping the rate's sign. Rate
// 0.3 over period 3 travels 0.9, which rounds to 1. A NaN rate gives 0 because both comparisons
// fail.
float WholeRepeats(float rate, uint32_t period) {
  const float travelled = std::round(std::fabs(rate * static_cast<float>(period)));
  if (rate > 0.0f) return travelled;
  if (rate < 0.0f) return -travelled;
  return 0.0f;
}

// Each material with a non-zero scroll rate gets one texture transform: a translation track over
// two keys, at 0 and at the period, moving from the origin to whole repeats, so the loop ends on
// an equal texture offset. Period 1/fastest is rounded and at least 1; u = 0.25, v = 0 gives
// period 4 and one repeat in u.
void WriteUvScroll(Blob& blob, const std::vector<Material>& materials, uint32_t sequenceCount) {
  // At least one track ref, even for a model with no sequences.
  const uint32_t n = sequenceCount == 0 ? 1 : sequenceCount;
  // 0xFFFF marks a material without a transform.
  std::vector<uint16_t> lookup(materials.size(), 0xFFFF);
  std::vector<uint32_t> loops;
  std::vector<uint8_t> records;
  for (size_t i = 0; i < materials.size(); ++i) {
    const float u = materials[i].scrollU, v = materials[i].scrollV;
    if (!(u != 0.0f || v != 0.0f)) continue;  // a NaN rate counts as moving
    lookup[i] = static_cast<uint16_t>(loops.size());
    const float au = std::fabs(u), av = std::fabs(v);
    const float fastest = std::isnan(au) || std::isnan(av) ? NAN : std::max(au, av);
    const uint32_t period = std::max<uint32_t>(1, common::RoundToU32(1.0f / fastest, 1));

    std::vector<uint8_t> bytes;
    ByteWriter w(bytes);
    w.U32(0);
    w.U32(period);
    const uint32_t times = blob.Append(bytes);
    bytes.clear();
    // Two xyz keys: the origin, then the repeats in u and v.
    for (const float c : {0.0f, 0.0f, 0.0f, WholeRepeats(u, period), WholeRepeats(v, period), 0.0f}) {
      w.F32(c);
    }
    const uint32_t values = blob.Append(bytes);
    bytes.clear();
    // Every sequence's ref holds two keys and points at the same shared time and value data.
    for (uint32_t j = 0; j < n; ++j) {
      w.U32(2);
      w.U32(times);
    }
    const uint32_t timestampRefs = blob.Append(bytes);
    bytes.clear();
    for (uint32_t j = 0; j < n; ++j) {
      w.U32(2);
      w.U32(values);
    }
    const uint32_t valueRefs = blob.Append(bytes);
    // Each transform gets its own global loop, with the same index as the transform.
    const auto global = static_cast<int16_t>(loops.size());
    loops.push_back(period);
    // A translation track bound to that global loop, then empty rotation and scale tracks.
    AppendTrack(records, {1, global, n, timestampRefs, n, valueRefs});
    AppendTrack(records, TrackRef{});
    AppendTrack(records, TrackRef{});
  }
  // Global loops and transforms are written only when some material scrolls; the lookup is always
  // written.
  if (!loops.empty()) {
    std::vector<uint8_t> bytes;
    ByteWriter w(bytes);
    for (const uint32_t p : loops) w.U32(p);
    SetArray(blob, m2::header::kGlobalLoops, Count(loops), blob.Append(bytes));
    SetArray(blob, m2::header::kTextureTransforms, Count(loops), blob.Append(records));
  }
  WriteU16Array(blob, m2::header::kTextureTransformLookup, lookup);
}

// The image's size, near enough to reserve it once: the bone keys and the vertices make
// nearly all of a large model. Growing by doubling instead copies and touches every page
// about twice.
size_t EstimatedSize(const Model& model, const BakeResult& baked) {
  constexpr size_t kPadding = 15;
  size_t bytes = m2::kHeaderSize + 4096 + model.vertices.size() * m2::vertex::kSize +
                 model.bones.size() * m2::bone::kSize;
  for (const auto& perSeq : baked.boneKeys) {
    for (const auto& keys : perSeq) {
      if (!keys) continue;
      // Three tracks: times (4) and values (12, 8, 12) per key, two refs each, padding.
      bytes += keys->times.size() * (3 * 4 + 12 + 8 + 12) + 6 * 8 + 6 * kPadding;
    }
    // Each bone has a time ref and a value ref for each of its three tracks in every sequence,
    // keyed or not.
    bytes += 6 * 8 * perSeq.size();
  }
  return bytes;
}

// Runs last, once the blob has stopped growing, so the header pointer stays valid for every store.
void WriteHeaderFields(Blob& blob, const Model& model) {
  uint8_t* h = blob.Bytes().data();
  // The bounding box and sphere, and the collision box and sphere with the same values.
  for (const uint32_t box : {m2::header::kBoundingBox, m2::header::kCollisionBox}) {
    for (size_t c = 0; c < 3; ++c) {
      // The box stores min at +0, max at +12 and the radius at +24.
      common::StoreF32LE(h + box + 4 * c, model.boundsMin[c]);
      common::StoreF32LE(h + box + 12 + 4 * c, model.boundsMax[c]);
    }
    common::StoreF32LE(h + box + 24, model.radius);
  }
  common::StoreU32LE(h + m2::header::kMagic, m2::kMagic);
  common::StoreU32LE(h + m2::header::kVersion, m2::kLegacyVersion);
}

}  // namespace

// Unifies the separators first, so the folder is stripped after either kind of slash, and the
// extension cut comes after that, so a dot in a folder name is ignored. A name without a dot keeps
// its whole stem, and a path ending in a separator gives just prefix + ".blp".
std::string LegacyTextureName(std::string_view prefix, std::string_view bitmap) {
  std::string path(bitmap);
  std::replace(path.begin(), path.end(), '/', '\\');
  const size_t slash = path.rfind('\\');
  if (slash != std::string::npos) path.erase(0, slash + 1);
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos) path.resize(dot);
  common::AsciiLowerInPlace(path);
  std::string name(prefix);
  name += path;
  name += ".blp";
  return name;
}

void BuildM2(const Model& model, const std::string& name, const std::string& textureFolder,
             const BakeResult& baked, const float* particleColour, std::vector<uint8_t>& out,
             std::vector<std::string>* textureNames) {
  Blob blob;
  // Reserved once, so the appends below rarely move the bytes.
  blob.Bytes().reserve(EstimatedSize(model, baked));
  const auto sequences = Count(baked.seqs);
  // The name's count includes its NUL.
  SetArray(blob, m2::header::kName, static_cast<uint32_t>(name.size() + 1), AppendName(blob, name));
  WriteSequences(blob, model, baked);
  WriteBones(blob, model, baked);
  WriteColours(blob, model, sequences);
  WriteVertices(blob, model);

  // A model without materials gets one default material, so the texture, material and lookup
  // arrays are never empty.
  std::vector<Material> materials = model.materials;
  if (materials.empty()) materials.emplace_back();
  const Textures textures = WriteTextures(blob, model, materials, textureFolder, textureNames);
  WriteTransparency(blob, sequences);
  WriteMaterials(blob, materials);
  WriteLookups(blob, model, materials.size());
  WriteUvScroll(blob, materials, sequences);
  WriteEmitterBlocks(blob, {model, baked, particleColour, materials.size(), textures.emitter, textures.ribbon});
  WriteHeaderFields(blob, model);
  // The caller's buffer is replaced by the built image.
  out = std::move(blob.Bytes());
}

}  // namespace qvt::modern::assets::m3
