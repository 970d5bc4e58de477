#pragma once
// The byte image a legacy model is written into, and the track helpers its writers share.
// Every append first pads the image with zeros to a multiple of 16 bytes, so each array
// the header or a record points at starts 16-aligned; an append of nothing still pads and
// still yields an offset.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "formats/byte_writer.h"
#include "formats/m2_layout.h"

namespace qvt::modern::assets::m3 {

// A TrackRef as it is being built.
struct TrackRef {
  uint16_t interpolation = 0;
  int16_t globalSequence = -1;
  uint32_t timestampCount = 0;
  uint32_t timestampOffset = 0;
  uint32_t valueCount = 0;
  uint32_t valueOffset = 0;
};

class Blob {
 public:
  // Starts as the zeroed 304-byte header.
  Blob() : bytes_(structure::m2::kHeaderSize, 0) {}

  // Pads to 16 and appends; returns where the bytes start.
  uint32_t Append(const void* data, size_t size);
  uint32_t Append(std::span<const uint8_t> bytes) { return Append(bytes.data(), bytes.size()); }
  uint32_t AppendU32(uint32_t value);
  // Pads to 16 and lets `fill` write through a ByteWriter at the end of the image (no
  // intermediate buffer); returns where its bytes start.
  template <typename Fill>
  uint32_t AppendWith(Fill fill) {
    common::ByteWriter w(bytes_);
    w.PadTo(16);
    const auto at = static_cast<uint32_t>(w.Size());
    fill(w);
    return at;
  }

  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Appends the ArrayRefs {count, offset} one after another; returns where they start.
uint32_t AppendRefs(Blob& blob, std::span<const structure::m2::ArrayRef> refs);
// Appends the 20-byte TrackRef to a record being built.
void AppendTrack(std::vector<uint8_t>& record, const TrackRef& track);
// Appends four little-endian bytes to a record being built.
void AppendU32(std::vector<uint8_t>& record, uint32_t value);

// A track with one key per sequence, all sharing one time (0) and one value. Appends, each
// on its own: the time, the value, `sequenceCount` (at least 1) timestamp ArrayRefs, as many
// value ArrayRefs.
TrackRef StaticTrack(Blob& blob, const void* value, size_t valueSize, uint32_t sequenceCount);

// Appends the u16 times and then the values to the image, and the 16-byte FBlock
// {times, values} to the record.
void AppendFBlock(std::vector<uint8_t>& record, Blob& blob, std::span<const uint16_t> times,
                  std::span<const uint8_t> values, uint32_t valueCount);

// The keyed track of per-sequence key lists: for each sequence, the times (u32) then the
// values are appended (an absent sequence gets {0, 0}); then the timestamp ArrayRefs and
// the value ArrayRefs. Interpolation 1, global sequence -1.
struct SequenceKeys {
  bool present = false;
  std::span<const int32_t> times;
  std::span<const uint8_t> values;  // times.size() values, already encoded
};
TrackRef KeyedTrack(Blob& blob, std::span<const SequenceKeys> sequences);

// The same track with the values encoded straight into the image: `times(j)` gives
// sequence j's times (nothing when the sequence has no keys) and `encode(j, writer)`
// writes its values.
TrackRef KeyedTrackWith(Blob& blob, size_t sequences,
                        const std::function<std::optional<std::span<const int32_t>>(size_t)>& times,
                        const std::function<void(size_t, common::ByteWriter&)>& encode);

}  // namespace qvt::modern::assets::m3
