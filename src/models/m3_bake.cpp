#include "models/m3_bake.h"

#include <algorithm>
#include <span>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "formats/float_convert.h"
#include "formats/m3_layout.h"
#include "models/srt.h"

namespace qvt::modern::assets::m3 {

namespace {

using common::Mat4;
using common::Quat;
using common::Vec3;

namespace key_type = structure::m3::key_type;

Mat4 Translation(const Vec3& v) {
  Mat4 t = Mat4::Identity();
  t.at(3, 0) = v[0];
  t.at(3, 1) = v[1];
  t.at(3, 2) = v[2];
  return t;
}

// A bone without an inverse bind matrix binds at the identity.
Mat4 InverseBindOf(const Model& model, size_t bone) {
  return bone < model.inverseBind.size() ? model.inverseBind[bone] : Mat4::Identity();
}

Vec3 RestPivot(const Model& model, size_t bone) {
  const Mat4 rest = common::AffineInverse(InverseBindOf(model, bone));
  return {rest.at(3, 0), rest.at(3, 1), rest.at(3, 2)};
}

void FillPivots(const Model& model, BakeResult& result) {
  result.pivots.resize(model.bones.size());
  for (size_t b = 0; b < model.bones.size(); ++b) result.pivots[b] = RestPivot(model, b);
}

// The parent's rest matrix, or the import matrix for a root. A parent index that names no
// bone makes the bone a root.
Mat4 ParentFrame(const Model& model, size_t bone, const Mat4& importMatrix) {
  const int parent = model.bones[bone].parent;
  if (parent < 0 || static_cast<size_t>(parent) >= model.bones.size()) return importMatrix;
  return common::AffineInverse(InverseBindOf(model, static_cast<size_t>(parent)));
}

// The span 0..D of a library sequence; an end before the start counts as a span of 0.
int32_t SpanOf(const LibSeq& seq) {
  if (seq.endMs < seq.startMs) return 0;
  const uint32_t d = seq.endMs - seq.startMs;
  return d > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(d);
}

uint32_t DurationOf(const LibSeq& seq, float speed) {
  const uint32_t d = seq.endMs < seq.startMs ? 0u : seq.endMs - seq.startMs;
  return common::RoundToU32(static_cast<float>(d) * speed, 0);
}

int32_t KeyTime(int32_t t, float speed) {
  return common::RoundToI32(static_cast<float>(t) * speed, 0);
}

std::vector<uint32_t> PriorityOrder(const AnimLib& lib, const std::vector<uint32_t>& indices) {
  std::vector<uint32_t> order = indices;
  const auto priority = [&lib](uint32_t i) -> uint32_t {
    return i < lib.stcs.size() ? lib.stcs[i].priority : 0u;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return priority(a) < priority(b); });
  return order;
}

// The STC order of each library sequence, made at its first use: many map entries may name
// one sequence with a long STC list.
class PriorityOrders {
 public:
  explicit PriorityOrders(const AnimLib& lib) : lib_(lib), orders_(lib.seqs.size()) {}
  const std::vector<uint32_t>& Of(size_t seq) {
    if (!orders_[seq]) orders_[seq] = PriorityOrder(lib_, lib_.seqs[seq].stcIndices);
    return *orders_[seq];
  }

 private:
  const AnimLib& lib_;
  std::vector<std::optional<std::vector<uint32_t>>> orders_;
};

bool FindTrack(const AnimLib& lib, const std::vector<uint32_t>& order, uint32_t animId,
               uint32_t keyType, uint32_t keySize, LibTrack& track) {
  for (const uint32_t stc : order) {
    if (lib.Track(stc, animId, keyType, keySize, track)) return true;
  }
  return false;
}

struct BoneTracks {
  std::optional<LibTrack> translation, rotation, scale;
  bool Any() const { return translation || rotation || scale; }
};

BoneTracks FindBoneTracks(const AnimLib& lib, const LibBone& bone,
                          const std::vector<uint32_t>& order) {
  BoneTracks tracks;
  LibTrack t;
  if (FindTrack(lib, order, bone.translationAnimId, key_type::kVector, key_type::kVectorSize, t)) {
    tracks.translation = t;
  }
  if (FindTrack(lib, order, bone.rotationAnimId, key_type::kQuaternion, key_type::kQuaternionSize, t)) {
    tracks.rotation = t;
  }
  if (FindTrack(lib, order, bone.scaleAnimId, key_type::kVector, key_type::kVectorSize, t)) tracks.scale = t;
  return tracks;
}

void AddFrameTimes(const std::optional<LibTrack>& track, int32_t span, std::vector<int32_t>& times) {
  if (!track) return;
  for (uint32_t i = 0; i < track->count; ++i) {
    const int32_t f = track->Frame(i);
    if (f >= 0 && f <= span) times.push_back(f);
  }
}

void SortUnique(std::vector<int32_t>& times) {
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
}

uint64_t FrameCount(const std::optional<LibTrack>& track) { return track ? track->count : 0; }

uint64_t FrameCount(const BoneTracks& tracks) {
  return FrameCount(tracks.translation) + FrameCount(tracks.rotation) + FrameCount(tracks.scale);
}

// The keys a bake holds, and what finding them reads: the STC list walked for every track
// of every bone in every sequence, and every frame of the tracks found, also frames outside
// the span that add no key.
class Budget {
 public:
  struct Cost {
    uint64_t keys = 0;
    uint64_t reads = 0;
  };

  explicit Budget(uint64_t keysHeld = 0) : keys_(keysHeld) {}

  // Adds `cost`; false once the bake holds more than kMaxBakedKeys keys or has read more
  // than kMaxBakeReads.
  [[nodiscard]] bool Charge(Cost cost) {
    keys_ += cost.keys;
    reads_ += cost.reads;
    return keys_ <= kMaxBakedKeys && reads_ <= kMaxBakeReads;
  }

 private:
  uint64_t keys_;
  uint64_t reads_ = 0;
};

// A bake or an overlay refused for its size.
bool OverBudget(BakeResult& result) {
  result.overBudget = true;
  return false;
}

// FindBoneTracks, charging what it reads: the STC list once per track and every frame of
// the tracks found. False when that passes the budget.
bool FindBoneTracksCharged(const AnimLib& lib, const LibBone& bone, const std::vector<uint32_t>& order,
                           Budget& budget, BoneTracks& tracks) {
  if (!budget.Charge({.reads = 3 * order.size()})) return false;
  tracks = FindBoneTracks(lib, bone, order);
  return budget.Charge({.reads = FrameCount(tracks)});
}

// The key times of a bone: 0, the span and every frame of its tracks within, ascending,
// each once. Frames normally come ascending, so each track's run is merged in linear time
// (a run out of order is sorted first); the buffers are reused from bone to bone.
class TimeSets {
 public:
  const std::vector<int32_t>& Build(const BoneTracks& tracks, int32_t span) {
    times_.assign(1, 0);
    Merge(tracks.translation, span);
    Merge(tracks.rotation, span);
    Merge(tracks.scale, span);
    times_.push_back(span);  // no frame in the set passes the span
    times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
    return times_;
  }

 private:
  void Merge(const std::optional<LibTrack>& track, int32_t span) {
    if (!track) return;
    run_.clear();
    AddFrameTimes(track, span, run_);
    if (!std::is_sorted(run_.begin(), run_.end())) std::sort(run_.begin(), run_.end());
    merged_.resize(times_.size() + run_.size());
    std::merge(times_.begin(), times_.end(), run_.begin(), run_.end(), merged_.begin());
    times_.swap(merged_);
  }

  std::vector<int32_t> times_, run_, merged_;
};

// Where t falls between two frames: the pair lo, lo + 1 with f_lo <= t < f_hi and the
// weight of the second. Only for f_0 < t < f_(n-1).
struct Bracket {
  uint32_t lo;
  float w;
};

Bracket Locate(const LibTrack& track, int32_t t) {
  uint32_t lo = 0, hi = track.count - 1;
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (track.Frame(mid) <= t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const int64_t f0 = track.Frame(lo), f1 = track.Frame(lo + 1);
  const float w = f1 == f0 ? 0.0f : static_cast<float>(t - f0) / static_cast<float>(f1 - f0);
  return {lo, w};
}

template <size_t N>
std::array<float, N> KeyAt(const LibTrack& track, uint32_t i) {
  std::array<float, N> k;
  for (size_t c = 0; c < N; ++c) k[c] = track.KeyFloat(i, static_cast<uint32_t>(c));
  return k;
}

template <size_t N>
std::array<float, N> SampleLinear(const LibTrack& track, int32_t t) {
  if (t <= track.Frame(0)) return KeyAt<N>(track, 0);
  if (t >= track.Frame(track.count - 1)) return KeyAt<N>(track, track.count - 1);
  const Bracket b = Locate(track, t);
  const auto k0 = KeyAt<N>(track, b.lo), k1 = KeyAt<N>(track, b.lo + 1);
  std::array<float, N> v;
  for (size_t c = 0; c < N; ++c) v[c] = k0[c] + b.w * (k1[c] - k0[c]);
  return v;
}

Quat Normalized(const Quat& q) {
  const float sq = common::Dot(q, q);
  const float len = sq == 0.0f ? 1.0f : std::sqrt(sq);
  return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

Quat SampleRotation(const LibTrack& track, int32_t t) {
  if (t <= track.Frame(0)) return KeyAt<4>(track, 0);
  if (t >= track.Frame(track.count - 1)) return KeyAt<4>(track, track.count - 1);
  const Bracket b = Locate(track, t);
  const Quat k0 = KeyAt<4>(track, b.lo);
  Quat k1 = KeyAt<4>(track, b.lo + 1);
  if (common::Dot(k0, k1) < 0.0f) {
    for (float& c : k1) c = -c;
  }
  Quat q;
  for (size_t c = 0; c < 4; ++c) q[c] = k0[c] + b.w * (k1[c] - k0[c]);
  return Normalized(q);
}

Mat4 LocalMatrix(const Vec3& t, Quat q, const Vec3& s) {
  if (common::Dot(q, q) > 0.0f) q = Normalized(q);
  Mat4 l = common::MatrixFromQuat(q);
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) l.at(r, c) *= s[r];
  }
  l.at(3, 0) = t[0];
  l.at(3, 1) = t[1];
  l.at(3, 2) = t[2];
  return l;
}

// Everything one bone's bake needs besides the tracks and times.
struct BoneFrame {
  Mat4 pivotInverseBind;  // T(p) x IB: the first product of every key, made once
  Mat4 parent;
  Mat4 pivotOut;  // T(-p)
  Vec3 restT;
  Quat restR;
  Vec3 restS;
};

BoneFrame FrameOf(const Model& model, size_t bone, const Vec3& pivot, const Mat4& importMatrix) {
  const BoneRec& rec = model.bones[bone];
  return {common::Multiply(Translation(pivot), InverseBindOf(model, bone)),
          ParentFrame(model, bone, importMatrix),
          Translation({-pivot[0], -pivot[1], -pivot[2]}),
          rec.translation,
          rec.rotation,
          rec.scale};
}

// Bakes one bone at `times`; key times through `keyTime`.
template <typename KeyTimeFn>
BakedKeys BakeBone(const BoneFrame& f, const BoneTracks& tracks, std::span<const int32_t> times,
                   KeyTimeFn keyTime) {
  BakedKeys keys;
  keys.times.reserve(times.size());
  keys.translations.reserve(times.size());
  keys.rotations.reserve(times.size());
  keys.scales.reserve(times.size());
  for (const int32_t t : times) {
    const Vec3 tr = tracks.translation ? SampleLinear<3>(*tracks.translation, t) : f.restT;
    const Quat rot = tracks.rotation ? SampleRotation(*tracks.rotation, t) : f.restR;
    const Vec3 sc = tracks.scale ? SampleLinear<3>(*tracks.scale, t) : f.restS;
    const Mat4 l = LocalMatrix(tr, rot, sc);
    // M = T(p) x IB x L x P x T(-p), multiplied left to right.
    const Mat4 m = common::Multiply(common::Multiply(common::Multiply(f.pivotInverseBind, l), f.parent),
                                    f.pivotOut);
    Vec3 s, translation;
    Quat q;
    common::DecomposeSRT(m, s, q, translation);
    if (!keys.rotations.empty() && common::Dot(q, keys.rotations.back()) < 0.0f) {
      for (float& c : q) c = -c;
    }
    keys.times.push_back(keyTime(t));
    keys.translations.push_back(translation);
    keys.rotations.push_back(q);
    keys.scales.push_back(s);
  }
  return keys;
}

struct Picked {
  const LibSeq* seq;
  const std::vector<uint32_t>* stcOrder;
  float speed;
};

using SeqsByName = std::unordered_map<std::string_view, size_t>;

// The first library sequence of each name.
SeqsByName FirstOfEachName(const AnimLib& lib) {
  SeqsByName first;
  first.reserve(lib.seqs.size());
  for (size_t i = 0; i < lib.seqs.size(); ++i) first.emplace(lib.seqs[i].name, i);
  return first;
}

uint64_t CountMatches(const std::vector<SeqMap>& map, const SeqsByName& byName) {
  uint64_t matched = 0;
  for (const SeqMap& entry : map) matched += byName.count(entry.name);
  return matched;
}

// What a bake of `sequences` sequences allocates besides the keys: see kMaxBakedSlots.
uint64_t SlotsOf(const Model& model, uint64_t sequences) {
  const uint64_t parts =
      model.bones.size() + model.emitters.size() + model.ribbons.size() + model.materials.size();
  return sequences * parts;
}

// The sequences the map entries name, in map order, and the legacy sequences they become.
struct Picks {
  std::vector<BakedSeq> seqs;
  std::vector<Picked> picked;
};

Picks PickSequences(const AnimLib& library, const std::vector<SeqMap>& map, const SeqsByName& byName,
                    uint64_t matched, PriorityOrders& orders) {
  Picks picks;
  picks.seqs.reserve(matched);
  picks.picked.reserve(matched);
  for (const SeqMap& entry : map) {
    const auto found = byName.find(entry.name);
    if (found == byName.end()) continue;
    const LibSeq& seq = library.seqs[found->second];
    picks.seqs.push_back({entry.animId, DurationOf(seq, entry.speed), entry.moveSpeed});
    picks.picked.push_back({&seq, &orders.Of(found->second), entry.speed});
  }
  return picks;
}

// One bone's work in one picked sequence, found before anything is baked.
struct BonePlan {
  size_t bone;
  size_t pick;
  BoneTracks tracks;
  size_t timesAt = 0;  // the plan's key times in a shared list
  size_t timesCount = 0;
};

// The plans of every bone in every picked sequence, bone by bone, with their key times one
// after the other.
struct BonePlans {
  std::vector<BonePlan> plans;
  std::vector<int32_t> times;
};

struct EmitterPlan {
  size_t emitter;
  size_t pick;
  LibTrack track;
  std::vector<int32_t> times;
};

// Emitter::rateAnim of an emitter whose rate is not animated.
constexpr uint32_t kRateNotAnimated = 0xFFFFFFFF;

// Finds the tracks and key times of every bone in every picked sequence. False when the
// bake would pass the budget.
bool PlanBones(const Model& model, const AnimLib& library, const std::vector<Picked>& picks, Budget& budget,
               BonePlans& out) {
  TimeSets timeSets;
  for (size_t b = 0; b < model.bones.size(); ++b) {
    const auto libBone = library.bones.find(model.bones[b].name);
    if (libBone == library.bones.end()) continue;
    for (size_t p = 0; p < picks.size(); ++p) {
      BoneTracks tracks;
      if (!FindBoneTracksCharged(library, libBone->second, *picks[p].stcOrder, budget, tracks)) return false;
      if (!tracks.Any()) continue;
      const std::vector<int32_t>& times = timeSets.Build(tracks, SpanOf(*picks[p].seq));
      if (!budget.Charge({.keys = times.size()})) return false;
      out.plans.push_back({b, p, tracks, out.times.size(), times.size()});
      out.times.insert(out.times.end(), times.begin(), times.end());
    }
  }
  return true;
}

// Finds the rate track and key times of every rate-animated emitter in every picked
// sequence. False when the bake would pass the budget.
bool PlanEmitterRates(const Model& model, const AnimLib& library, const std::vector<Picked>& picks,
                      Budget& budget, std::vector<EmitterPlan>& out) {
  for (size_t e = 0; e < model.emitters.size(); ++e) {
    const uint32_t rateAnim = model.emitters[e].rateAnim;
    if (rateAnim == kRateNotAnimated) continue;
    for (size_t p = 0; p < picks.size(); ++p) {
      if (!budget.Charge({.reads = picks[p].stcOrder->size()})) return false;
      LibTrack track;
      if (!FindTrack(library, *picks[p].stcOrder, rateAnim, key_type::kScalar, key_type::kScalarSize, track)) {
        continue;
      }
      if (!budget.Charge({.reads = track.count})) return false;
      const int32_t span = SpanOf(*picks[p].seq);
      std::vector<int32_t> times = {0, span};
      AddFrameTimes(track, span, times);
      SortUnique(times);
      if (!budget.Charge({.keys = times.size()})) return false;
      out.push_back({e, p, track, std::move(times)});
    }
  }
  return true;
}

void BakeBones(const Model& model, const BonePlans& bones, const std::vector<Picked>& picks,
               const Mat4& importMatrix, BakeResult& result) {
  result.boneKeys.assign(model.bones.size(), std::vector<std::optional<BakedKeys>>(picks.size()));
  std::optional<BoneFrame> frame;
  for (size_t i = 0; i < bones.plans.size(); ++i) {
    const BonePlan& plan = bones.plans[i];
    // Plans come bone by bone: one frame serves all of a bone's sequences.
    if (i == 0 || bones.plans[i - 1].bone != plan.bone) {
      frame = FrameOf(model, plan.bone, result.pivots[plan.bone], importMatrix);
    }
    const float speed = picks[plan.pick].speed;
    const std::span<const int32_t> times(bones.times.data() + plan.timesAt, plan.timesCount);
    result.boneKeys[plan.bone][plan.pick] =
        BakeBone(*frame, plan.tracks, times, [speed](int32_t t) { return KeyTime(t, speed); });
  }
}

void BakeEmitterRates(const Model& model, const std::vector<EmitterPlan>& plans, const std::vector<Picked>& picks,
                      BakeResult& result) {
  result.emitterRates.assign(model.emitters.size(), {});
  for (size_t e = 0; e < model.emitters.size(); ++e) {
    if (model.emitters[e].rateAnim != kRateNotAnimated) result.emitterRates[e].resize(picks.size());
  }
  for (const EmitterPlan& plan : plans) {
    BakedScalar rate;
    rate.times.reserve(plan.times.size());
    rate.values.reserve(plan.times.size());
    for (const int32_t t : plan.times) {
      rate.times.push_back(KeyTime(t, picks[plan.pick].speed));
      rate.values.push_back(SampleLinear<1>(plan.track, t)[0]);
    }
    result.emitterRates[plan.emitter][plan.pick] = std::move(rate);
  }
}

bool AnimatedInAnySequence(const std::vector<std::optional<BakedKeys>>& perSeq) {
  return std::any_of(perSeq.begin(), perSeq.end(), [](const auto& k) { return k.has_value(); });
}

uint64_t KeysHeld(const BakeResult& result) {
  uint64_t keys = 0;
  for (const auto& perSeq : result.boneKeys) {
    for (const auto& k : perSeq) {
      if (k) keys += k->times.size();
    }
  }
  return keys;
}

// Finds the tracks of every bone that no baked sequence animates. False when the overlay
// would pass the budget, counting the keys the result holds already and one copy of a
// bone's keys per sequence.
bool PlanAmbientBones(const Model& model, const AnimLib& animation, const std::vector<uint32_t>& order,
                      int32_t span, const BakeResult& result, std::vector<BonePlan>& out) {
  Budget budget(KeysHeld(result));
  TimeSets timeSets;
  for (size_t b = 0; b < model.bones.size(); ++b) {
    if (AnimatedInAnySequence(result.boneKeys[b])) continue;
    const auto libBone = animation.bones.find(model.bones[b].name);
    if (libBone == animation.bones.end()) continue;
    BoneTracks tracks;
    if (!FindBoneTracksCharged(animation, libBone->second, order, budget, tracks)) return false;
    if (!tracks.Any()) continue;
    if (!budget.Charge({.keys = timeSets.Build(tracks, span).size() * result.seqs.size()})) return false;
    out.push_back({b, 0, tracks});
  }
  return true;
}

// Bakes each planned bone once, at the ambient sequence's own times, and gives every
// sequence a copy of its keys.
void GiveAmbientKeys(const Model& model, const std::vector<BonePlan>& plans, int32_t span,
                     const Mat4& importMatrix, BakeResult& result) {
  TimeSets timeSets;
  for (const BonePlan& plan : plans) {
    auto& perSeq = result.boneKeys[plan.bone];
    if (perSeq.size() < result.seqs.size()) perSeq.resize(result.seqs.size());
    const BoneFrame frame = FrameOf(model, plan.bone, result.pivots[plan.bone], importMatrix);
    const BakedKeys keys =
        BakeBone(frame, plan.tracks, timeSets.Build(plan.tracks, span), [](int32_t t) { return t; });
    for (size_t s = 0; s < result.seqs.size(); ++s) perSeq[s] = keys;
  }
}

}  // namespace

bool BakeSequences(const Model& model, const AnimLib& library, const std::vector<SeqMap>& map,
                   const Mat4& importMatrix, BakeResult& result) {
  FillPivots(model, result);

  // The sequences are counted, and what they will allocate, before any is picked.
  const SeqsByName byName = FirstOfEachName(library);
  const uint64_t matched = CountMatches(map, byName);
  if (matched == 0) return false;
  if (matched > kMaxBakedSequences || SlotsOf(model, matched) > kMaxBakedSlots) return OverBudget(result);
  PriorityOrders orders(library);
  Picks picks = PickSequences(library, map, byName, matched, orders);

  // Every track and time set is found first and the keys counted, so a hostile file is
  // refused before the keys are allocated.
  Budget budget;
  BonePlans bones;
  std::vector<EmitterPlan> rates;
  if (!PlanBones(model, library, picks.picked, budget, bones) ||
      !PlanEmitterRates(model, library, picks.picked, budget, rates)) {
    return OverBudget(result);
  }

  result.seqs = std::move(picks.seqs);
  BakeBones(model, bones, picks.picked, importMatrix, result);
  BakeEmitterRates(model, rates, picks.picked, result);
  return true;
}

void StaticBake(const Model& model, BakeResult& result) {
  result.seqs.push_back({0, 1000, 0.0f});
  result.boneKeys.assign(model.bones.size(), std::vector<std::optional<BakedKeys>>(1));
  FillPivots(model, result);
}

bool OverlayAmbient(const Model& model, const AnimLib& animation, std::string_view ambientName,
                    const Mat4& importMatrix, BakeResult& result) {
  const auto found = std::find_if(animation.seqs.begin(), animation.seqs.end(),
                                  [&](const LibSeq& s) { return s.name == ambientName; });
  if (found == animation.seqs.end()) return false;
  if (result.boneKeys.size() != model.bones.size() || result.seqs.empty() ||
      result.pivots.size() != model.bones.size()) {
    return false;
  }
  const std::vector<uint32_t> order = PriorityOrder(animation, found->stcIndices);
  const int32_t span = SpanOf(*found);
  std::vector<BonePlan> plans;
  if (!PlanAmbientBones(model, animation, order, span, result, plans)) return OverBudget(result);
  GiveAmbientKeys(model, plans, span, importMatrix, result);
  return !plans.empty();
}

}  // namespace qvt::modern::assets::m3
