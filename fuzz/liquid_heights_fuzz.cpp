// Drives LiquidHeights with data and steps taken from the input. The data is a few KiB: its
// first bytes come from the input, the rest repeats a 4-byte pattern (so long runs of one
// height are cheap to reach). Each step asks whether a run of floats is usable (offsets and
// counts up to 2^64 and 2^32, so runs past the end are asked too) or rewrites some bytes (raw
// ones, or one float from a table of edge values) and reports them. Every answer must match
// a scan of the run over a copy of the data that gets the same rewrites.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "world/adt_liquid_heights.h"

namespace {

using qvt::modern::adt::LiquidHeights;
using qvt::modern::assets::common::ByteReader;
using qvt::modern::assets::common::ByteView;
using qvt::modern::assets::common::StoreF32LE;
using qvt::modern::assets::common::StoreU32LE;

constexpr uint32_t kMaxData = 4096 + 7;
constexpr int kMaxSteps = 256;

using Limits = std::numeric_limits<float>;

// Heights on either side of every edge of the usable rule.
constexpr float kEdges[] = {
    0.0f, -0.0f, 1.0f, 4095.999f, 4096.0f, -4096.0f, -4095.999f,
    Limits::max(), Limits::infinity(), -Limits::infinity(), Limits::quiet_NaN(), Limits::denorm_min(),
};

// The reference: every float of the run lies within the data, is finite and is below 4096
// in size. Runs are at most a few thousand floats here, so the walk is cheap.
bool ScanUsable(const std::vector<uint8_t>& data, uint64_t offset, uint64_t count) {
  const unsigned __int128 end = static_cast<unsigned __int128>(offset) + static_cast<unsigned __int128>(count) * 4;
  if (end > data.size()) return false;
  ByteReader heights{ByteView(data)};
  for (uint64_t k = 0; k < count; ++k) {
    const float h = heights.F32At(offset + 4 * k);
    if (std::isnan(h) || std::isinf(h) || !(h < 4096.0f && h > -4096.0f)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  ByteReader in(ByteView(input, size));
  const uint32_t dataSize = in.U16() % (kMaxData + 1);
  const uint32_t pattern = in.U32();
  const uint32_t literal = in.U16() % (dataSize + 1);
  const ByteView head = in.Take(std::min<uint64_t>(literal, in.Remaining()));
  if (in.Failed()) return 0;

  std::vector<uint8_t> data(dataSize + 3);
  for (uint32_t i = 0; i < dataSize; i += 4) StoreU32LE(data.data() + i, pattern);
  data.resize(dataSize);
  std::copy(head.begin(), head.end(), data.begin());
  std::vector<uint8_t> copy = data;
  LiquidHeights heights(data);

  for (int step = 0; step < kMaxSteps; ++step) {
    const uint8_t kind = in.U8();
    if (in.Failed()) break;
    switch (kind % 4) {
      case 0:
      case 1: {
        // Small offsets and counts mostly; wide ones reach the overflow edges of the fit test.
        const uint64_t offset = (kind & 0x10) != 0 ? in.U64() : in.U16();
        const uint32_t count = (kind & 0x20) != 0 ? in.U32() : in.U16();
        if (in.Failed()) return 0;
        const bool usable = heights.Usable(offset, count);
        if (usable != ScanUsable(copy, offset, count)) {
          std::fprintf(stderr, "step %d: run of %u at %llu answered %d\n", step, count,
                       static_cast<unsigned long long>(offset), usable ? 1 : 0);
          std::abort();
        }
        break;
      }
      case 2: {
        // Raw bytes; the report may name a few unchanged bytes on either side.
        const uint16_t rawAt = in.U16();
        const uint8_t rawLength = in.U8();
        const uint8_t widen = in.U8();
        if (in.Failed() || dataSize == 0) return 0;
        const uint32_t at = rawAt % dataSize;
        const uint32_t length = rawLength % (dataSize - at + 1);
        const ByteView bytes = in.Take(std::min<uint64_t>(length, in.Remaining()));
        for (size_t i = 0; i < bytes.size(); ++i) data[at + i] = copy[at + i] = bytes[i];
        const uint32_t from = at - std::min<uint32_t>(at, widen % 4);
        const uint32_t to = std::min<uint32_t>(dataSize, at + static_cast<uint32_t>(bytes.size()) + widen / 64);
        heights.Patched(from, to - from);
        break;
      }
      default: {
        // One float from the edge table, at any byte offset.
        const uint16_t rawAt = in.U16();
        const uint8_t pick = in.U8();
        if (in.Failed() || dataSize < 4) return 0;
        const uint32_t at = rawAt % (dataSize - 3);
        const float h = kEdges[pick % std::size(kEdges)];
        StoreF32LE(data.data() + at, h);
        StoreF32LE(copy.data() + at, h);
        heights.Patched(at, 4);
        break;
      }
    }
  }
  return 0;
}
