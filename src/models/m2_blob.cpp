/*
 * Writes into the legacy model image that Blob holds and encodes the records and tracks its
 * writers build. Arrays go into the image through Blob's padded appends, each of which returns the
 * offset where its bytes start. Records being built are separate vectors that receive fixed-size
 * fields (a TrackRef, an FBlock, a u32) pointing at those offsets. A track's key data is appended
 * first and its per-sequence ArrayRef tables after it, so the returned TrackRef points at the
 * tables.
 */
#include "models/m2_blob.h"

#include "formats/byte_writer.h"

namespace qvt::modern::assets::m3 {

using common::ByteWriter;

uint32_t Blob::Append(const void* data, size_t size) {
  ByteWriter w(bytes_);
  w.PadTo(16);
  // The offset is taken after padding, so it is a multiple of 16. It is narrowed to 32 bits, the
  // width of the image's offsets.
  const auto at = static_cast<uint32_t>(w.Size());
  w.Append(data, size);
  return at;
}

uint32_t Blob::AppendU32(uint32_t value) {
  uint8_t b[4];
  common::StoreU32LE(b, value);
  return Append(b, 4);
}

void AppendU32(std::vector<uint8_t>& record, uint32_t value) { ByteWriter(record).U32(value); }

// The 20-byte layout: interpolation u16, global sequence i16, then {count, offset} for the
// timestamps and {count, offset} for the values.
void AppendTrack(std::vector<uint8_t>& record, const TrackRef& track) {
  ByteWriter w(record);
  w.U16(track.interpolation);
  w.I16(track.globalSequence);
  w.U32(track.timestampCount);
  w.U32(track.timestampOffset);
  w.U32(track.valueCount);
  w.U32(track.valueOffset);
}

uint32_t AppendRefs(Blob& blob, std::span<const structure::m2::ArrayRef> refs) {
  return blob.AppendWith([refs](ByteWriter& w) {
    for (const auto& r : refs) {
      w.U32(r.count);
      w.U32(r.offset);
    }
  });
}

TrackRef StaticTrack(Blob& blob, const void* value, size_t valueSize, uint32_t sequenceCount) {
  // With no sequences, one ref is still written. Example: 3 sequences append a u32 0, the value,
  // then 3 refs {1, time} and 3 refs {1, value}, each block at its own 16-aligned offset.
  const uint32_t n = sequenceCount == 0 ? 1 : sequenceCount;
  const uint32_t time = blob.AppendU32(0);
  const uint32_t at = blob.Append(value, valueSize);
  // n refs {1, offset}, written straight into the image.
  const auto repeated = [&blob, n](uint32_t offset) {
    return blob.AppendWith([n, offset](ByteWriter& w) {
      for (uint32_t i = 0; i < n; ++i) {
        w.U32(1);
        w.U32(offset);
      }
    });
  };
  const uint32_t timestamps = repeated(time);
  const uint32_t values = repeated(at);
  // Interpolation 0, no global sequence, and n timestamp refs and n value refs that all share the
  // one time and the one value.
  return {0, -1, n, timestamps, n, values};
}

void AppendFBlock(std::vector<uint8_t>& record, Blob& blob, std::span<const uint16_t> times,
                  std::span<const uint8_t> values, uint32_t valueCount) {
  std::vector<uint8_t> timeBytes;
  ByteWriter tw(timeBytes);
  for (const uint16_t t : times) tw.U16(t);
  // Times and values are separate appends, so each starts 16-aligned. valueCount comes from the
  // caller and is not derived from the size of values.
  const uint32_t timesAt = blob.Append(timeBytes);
  const uint32_t valuesAt = blob.Append(values);
  ByteWriter w(record);
  w.U32(static_cast<uint32_t>(times.size()));
  w.U32(timesAt);
  w.U32(valueCount);
  w.U32(valuesAt);
}

TrackRef KeyedTrackWith(Blob& blob, size_t sequences,
                        const std::function<std::optional<std::span<const int32_t>>(size_t)>& times,
                        const std::function<void(size_t, ByteWriter&)>& encode) {
  std::vector<structure::m2::ArrayRef> timestamps, values;
  timestamps.reserve(sequences);
  values.reserve(sequences);
  for (size_t j = 0; j < sequences; ++j) {
    const std::optional<std::span<const int32_t>> t = times(j);
    // An absent sequence appends nothing and gets {0, 0} in both tables, so the tables keep one
    // entry per sequence index.
    if (!t) {
      timestamps.push_back({0, 0});
      values.push_back({0, 0});
      continue;
    }
    const auto count = static_cast<uint32_t>(t->size());
    timestamps.push_back({count, blob.AppendWith([&t](ByteWriter& w) {
                            // The times are first reserved as zeros, then each is patched in as a
                            // u32, so a negative time is stored as its two's-complement bits.
                            size_t at = w.Size();
                            w.Zeros(t->size() * 4);
                            for (const int32_t time : *t) {
                              w.PatchU32(at, static_cast<uint32_t>(time));
                              at += 4;
                            }
                          })});
    // The value ref reuses the time count, so a sequence's values are counted as one per time,
    // whatever encode writes.
    values.push_back({count, blob.AppendWith([&](ByteWriter& w) { encode(j, w); })});
  }
  const auto n = static_cast<uint32_t>(sequences);
  // Both tables are appended after all key data, each as one contiguous run, and the TrackRef
  // points at them.
  const uint32_t timestampsAt = AppendRefs(blob, timestamps);
  const uint32_t valuesAt = AppendRefs(blob, values);
  return {1, -1, n, timestampsAt, n, valuesAt};
}

TrackRef KeyedTrack(Blob& blob, std::span<const SequenceKeys> sequences) {
  return KeyedTrackWith(
      blob, sequences.size(),
      [&](size_t j) -> std::optional<std::span<const int32_t>> {
        // present decides alone whether the sequence is absent. A present sequence with no times
        // still gets its own refs, with count 0.
        if (!sequences[j].present) return std::nullopt;
        return sequences[j].times;
      },
      [&](size_t j, ByteWriter& w) { w.Append(sequences[j].values); });
}

}  // namespace qvt::modern::assets::m3
