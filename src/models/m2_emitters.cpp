/*
 * Writes the particle-emitter and ribbon-emitter records of a legacy M2 image built from an M3
 * model. ParticleRecord and RibbonRecord each build one record in a local vector. While doing so
 * they append the record's side data to the blob: track keys through StaticFloat, StaticTrack and
 * RateTrack, fblock values, and one-entry index arrays. They write references to that data into
 * the record with AppendTrack and AppendFBlock. WriteEmitterBlocks then concatenates the records,
 * appends them after all that data, and points the header field at them. Nearly every track holds
 * one value in each sequence; only the emission rate can be keyed per sequence, from the baked
 * rates.
 */
#include "models/m2_emitters.h"

#include <array>
#include <numbers>

#include "formats/byte_writer.h"
#include "formats/float_convert.h"

namespace qvt::modern::assets::m3 {

namespace m2 = structure::m2;
using common::ByteWriter;

namespace {

constexpr uint32_t kParticleFlags = 0x20000;
constexpr uint8_t kParticleBlend = 3;
constexpr uint8_t kParticleEmitterType = 1;
constexpr float kRibbonEdgesPerSecond = 30.0f;

// Stores the float as four little-endian bytes and hands them to StaticTrack with the sequence
// count, so the same value is given for each of the `sequences` sequences.
TrackRef StaticFloat(Blob& blob, float value, uint32_t sequences) {
  uint8_t b[4];
  common::StoreF32LE(b, value);
  return StaticTrack(blob, b, 4, sequences);
}

// A bone past the baked pivots gets the origin, so the record still gets three pivot floats.
std::array<float, 3> PivotOf(const BakeResult& baked, uint32_t bone) {
  return bone < baked.pivots.size() ? baked.pivots[bone] : std::array<float, 3>{0, 0, 0};
}

// A bone index that names no bone of the model is written as bone 0.
uint32_t BoneOrZero(const Model& model, uint32_t bone) {
  return bone < model.bones.size() ? bone : 0;
}

// Packs the values as consecutive 32-bit floats; for example, {1, 1, 1} gives 12 bytes.
std::vector<uint8_t> Floats(std::initializer_list<float> values) {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  for (const float v : values) w.F32(v);
  return bytes;
}

// Emission-rate track of emitter e. It stays static (em.rate in every sequence) unless the baked
// rates hold at least one present track for this emitter. When keyed, every sequence gets its own
// timestamp and value arrays, and the two tables of per-sequence ArrayRefs are appended last, in
// sequence order.
TrackRef RateTrack(Blob& blob, const EmitterInputs& in, size_t e) {
  const Emitter& em = in.model.emitters[e];
  const auto sequences = static_cast<uint32_t>(in.baked.seqs.size());
  // keyed is false both when emitterRates has no entry for e and when every entry it has for e is
  // empty.
  const bool keyed = e < in.baked.emitterRates.size() &&
                     [&] {
                       for (const auto& rate : in.baked.emitterRates[e]) {
                         if (rate) return true;
                       }
                       return false;
                     }();
  if (!keyed) return StaticFloat(blob, em.rate, sequences);

  const auto& rates = in.baked.emitterRates[e];
  std::vector<m2::ArrayRef> timestamps, values;
  std::vector<uint8_t> bytes;
  for (uint32_t j = 0; j < sequences; ++j) {
    // bytes is shared by all sequences; clearing it here and again before the values keeps earlier
    // bytes out of each appended array.
    bytes.clear();
    ByteWriter w(bytes);
    if (j < rates.size() && rates[j]) {
      for (const int32_t t : rates[j]->times) w.I32(t);
      const uint32_t timesAt = blob.Append(bytes);
      bytes.clear();
      for (const float v : rates[j]->values) w.F32(v);
      const uint32_t valuesAt = blob.Append(bytes);
      // The value ref reuses the count of times, so both arrays of a sequence name the same number
      // of keys.
      const auto count = static_cast<uint32_t>(rates[j]->times.size());
      timestamps.push_back({count, timesAt});
      values.push_back({count, valuesAt});
    } else {
      // A sequence without a baked rate gets one key; for example, em.rate 12 gives times {0} and
      // values {12.0f}.
      const uint32_t timeAt = blob.AppendU32(0);
      w.F32(em.rate);
      const uint32_t valueAt = blob.Append(bytes);
      timestamps.push_back({1, timeAt});
      values.push_back({1, valueAt});
    }
  }
  const uint32_t timestampsAt = AppendRefs(blob, timestamps);
  const uint32_t valuesAt = AppendRefs(blob, values);
  return {1, -1, sequences, timestampsAt, sequences, valuesAt};
}

// Appends two fblocks of u16 cells. The head steps from cellStart to cellEnd with n + 1 keys at
// times k * 32767 / n; for example, cellStart 2 and cellEnd 4 give times {0, 16383, 32767} and
// cells {2, 3, 4}. When cellEnd is not above cellStart, the head holds cellStart from 0 to 32767.
void CellBlocks(std::vector<uint8_t>& record, Blob& blob, const Emitter& em) {
  std::vector<uint16_t> times, cells;
  const int n = static_cast<int>(em.cellEnd) - static_cast<int>(em.cellStart);
  if (n > 0) {
    for (int k = 0; k <= n; ++k) {
      times.push_back(static_cast<uint16_t>(k * 32767 / n));
      cells.push_back(static_cast<uint16_t>(em.cellStart + k));
    }
  } else {
    times = {0, 32767};
    cells = {em.cellStart, em.cellStart};
  }
  std::vector<uint8_t> values;
  ByteWriter v(values);
  for (const uint16_t c : cells) v.U16(c);
  AppendFBlock(record, blob, times, values, static_cast<uint32_t>(cells.size()));

  // The second fblock holds cellStart over the whole lifetime.
  const uint16_t tailTimes[] = {0, 32767};
  values.clear();
  v.U16(em.cellStart);
  v.U16(em.cellStart);
  AppendFBlock(record, blob, tailTimes, values, 2);
}

// Writes the fields in record order, so moving any write shifts every field after it. Speed and
// lifespan are written as the mean of their two bounds.
std::vector<uint8_t> ParticleRecord(Blob& blob, const EmitterInputs& in, size_t e) {
  const Emitter& em = in.model.emitters[e];
  const auto s = static_cast<uint32_t>(in.baked.seqs.size());
  std::vector<uint8_t> r;
  ByteWriter w(r);
  w.Reserve(m2::particle::kSize);
  w.U32(static_cast<uint32_t>(e));
  w.U32(kParticleFlags);
  for (const float c : PivotOf(in.baked, em.bone)) w.F32(c);
  // BoneOrZero keeps the index among the model's bones before it is narrowed to 16 bits.
  w.U16(static_cast<uint16_t>(BoneOrZero(in.model, em.bone)));
  w.U16(in.emitterTextures[e]);
  w.Zeros(16);  // geometry and recursion model names
  w.U8(kParticleBlend);
  w.U8(kParticleEmitterType);
  w.Zeros(6);
  // A zero row or column count is written as 1.
  w.U16(em.rows == 0 ? 1 : em.rows);
  w.U16(em.columns == 0 ? 1 : em.columns);
  AppendTrack(r, StaticFloat(blob, 0.5f * (em.speed1 + em.speed2), s));
  AppendTrack(r, StaticFloat(blob, 1.0f, s));
  AppendTrack(r, StaticFloat(blob, em.spreadX, s));
  AppendTrack(r, StaticFloat(blob, std::numbers::pi_v<float>, s));
  AppendTrack(r, StaticFloat(blob, -em.gravity, s));
  AppendTrack(r, StaticFloat(blob, 0.5f * (em.lifespan1 + em.lifespan2), s));
  // Half the lifespan spread; for example, lifespans 1 and 3 give a track of 2 and this field 1.
  w.F32(0.5f * (em.lifespan2 - em.lifespan1));
  AppendTrack(r, RateTrack(blob, in, e));
  w.F32(0.0f);
  AppendTrack(r, StaticFloat(blob, em.length, s));
  AppendTrack(r, StaticFloat(blob, em.width, s));
  AppendTrack(r, StaticFloat(blob, 0.0f, s));

  // Three colour keys at 0, colorMidTime and the end. With a tint, each channel is scaled by tint
  // / 255; for example, 200 with tint 127.5 gives 100.
  std::vector<uint8_t> values;
  ByteWriter v(values);
  for (size_t k = 0; k < 3; ++k) {
    // Stored blue, green, red, alpha.
    const float rgb[3] = {static_cast<float>(em.colors[k][2]), static_cast<float>(em.colors[k][1]),
                          static_cast<float>(em.colors[k][0])};
    for (size_t c = 0; c < 3; ++c) {
      v.F32(in.particleColour != nullptr ? rgb[c] * in.particleColour[c] / 255.0f : rgb[c]);
    }
  }
  AppendFBlock(r, blob, LifetimeTimes(em.colorMidTime), values, 3);
  values.clear();
  // Alpha 0..255 is scaled to 0..32767 by integer division: 255 gives 32767, and 128 gives 16447.
  for (size_t k = 0; k < 3; ++k) v.I16(static_cast<int16_t>(em.colors[k][3] * 32767 / 255));
  AppendFBlock(r, blob, LifetimeTimes(em.alphaMidTime), values, 3);
  values.clear();
  // Each of the three scale keys is a pair of equal floats.
  for (size_t k = 0; k < 3; ++k) {
    v.F32(em.scales[k]);
    v.F32(em.scales[k]);
  }
  AppendFBlock(r, blob, LifetimeTimes(em.scaleMidTime), values, 3);
  w.F32(0.0f);  // scale variation
  w.F32(0.0f);
  CellBlocks(r, blob, em);
  w.F32(0.0f);  // tail length
  w.F32(0.0f);  // twinkle speed
  w.F32(1.0f);  // twinkle percentage
  w.F32(1.0f);  // twinkle scale
  w.F32(1.0f);
  w.F32(1.0f);  // burst multiplier
  w.Zeros(21 * 4);
  AppendTrack(r, TrackRef{});  // enabled: the empty track
  return r;
}

// Texture and material are each appended as a one-entry u16 array and referenced with count 1. A
// material index not below materialCount is written as 0. The colour is the tint over 255, or
// white.
std::vector<uint8_t> RibbonRecord(Blob& blob, const EmitterInputs& in, size_t i) {
  const Ribbon& rb = in.model.ribbons[i];
  const auto s = static_cast<uint32_t>(in.baked.seqs.size());
  std::vector<uint8_t> r;
  ByteWriter w(r);
  w.Reserve(m2::ribbon::kSize);
  w.I32(-1);
  w.U32(BoneOrZero(in.model, rb.bone));
  for (const float c : PivotOf(in.baked, rb.bone)) w.F32(c);
  uint8_t u16[2];
  common::StoreU16LE(u16, in.ribbonTextures[i]);
  w.U32(1);
  w.U32(blob.Append(u16, 2));
  common::StoreU16LE(u16, static_cast<uint16_t>(rb.material < in.materialCount ? rb.material : 0));
  w.U32(1);
  w.U32(blob.Append(u16, 2));
  const std::vector<uint8_t> colour =
      in.particleColour != nullptr
          ? Floats({in.particleColour[0] / 255.0f, in.particleColour[1] / 255.0f,
                    in.particleColour[2] / 255.0f})
          : Floats({1.0f, 1.0f, 1.0f});
  AppendTrack(r, StaticTrack(blob, colour.data(), colour.size(), s));
  common::StoreU16LE(u16, 32767);
  AppendTrack(r, StaticTrack(blob, u16, 2, s));
  // Two width tracks, at 0.5 and 0.495 of rb.width.
  AppendTrack(r, StaticFloat(blob, 0.5f * rb.width, s));
  AppendTrack(r, StaticFloat(blob, 0.495f * rb.width, s));
  w.F32(kRibbonEdgesPerSecond);
  // A length in (0, 1] is kept; zero, negative values, values above 1 and NaN are written as 1.
  w.F32(rb.length > 0.0f && rb.length <= 1.0f ? rb.length : 1.0f);
  w.F32(0.0f);  // gravity
  w.U16(1);     // rows
  w.U16(1);     // columns
  common::StoreU16LE(u16, 0);
  AppendTrack(r, StaticTrack(blob, u16, 2, s));
  const uint8_t visible = 1;
  AppendTrack(r, StaticTrack(blob, &visible, 1, s));
  w.I16(0);
  w.U16(0xFFFF);
  return r;
}

// The header is reached through the blob's current data pointer, taken on each call, so it
// reflects every append made before it.
void SetArray(Blob& blob, uint32_t field, uint32_t count, uint32_t offset) {
  m2::M2Header{blob.Bytes().data()}.SetArray(field, {count, offset});
}

}  // namespace

// For example, 0.5 gives m = 16383. 0 gives 1 and 1 gives 32766, so the three times stay strictly
// increasing.
std::vector<uint16_t> LifetimeTimes(float midTime) {
  const int32_t m = common::TruncateToRange(midTime * 32767.0f, 1, 32766, 1);
  return {0, static_cast<uint16_t>(m), 32767};
}

// Particles come before ribbons, and each record's side data is appended while it is built. Each
// record array therefore follows all of its data.
void WriteEmitterBlocks(Blob& blob, const EmitterInputs& in) {
  if (!in.model.emitters.empty()) {
    std::vector<uint8_t> records;
    records.reserve(in.model.emitters.size() * m2::particle::kSize);
    for (size_t e = 0; e < in.model.emitters.size(); ++e) {
      const auto record = ParticleRecord(blob, in, e);
      records.insert(records.end(), record.begin(), record.end());
    }
    const uint32_t at = blob.Append(records);
    // The header field is set only when records exist; with no emitters it is left as it was.
    SetArray(blob, m2::header::kParticles, static_cast<uint32_t>(in.model.emitters.size()), at);
  }
  if (!in.model.ribbons.empty()) {
    std::vector<uint8_t> records;
    records.reserve(in.model.ribbons.size() * m2::ribbon::kSize);
    for (size_t i = 0; i < in.model.ribbons.size(); ++i) {
      const auto record = RibbonRecord(blob, in, i);
      records.insert(records.end(), record.begin(), record.end());
    }
    const uint32_t at = blob.Append(records);
    SetArray(blob, m2::header::kRibbons, static_cast<uint32_t>(in.model.ribbons.size()), at);
  }
}

}  // namespace qvt::modern::assets::m3
