// Drives RangeBounds with points and ranges taken from the input: up to 512 points, the first
// bytes from the input and the rest small whole numbers, zeros of both signs, infinities and
// NaNs from a generator the input seeds; then a few hundred ranges, enough to spend the walk
// budget and go on from the tree. Every answer must match a walk of the range that leaves
// out points with a NaN coordinate: the same yes or no, the box untouched on no, and on yes
// the same bounds under float ==, which does not tell the two zeros apart (nor need the
// bounds).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "world/range_bounds.h"

namespace {

using qvt::modern::assets::common::ByteReader;
using qvt::modern::assets::common::ByteView;
using qvt::modern::assets::common::StoreF32LE;
using qvt::modern::assets::wmo::RangeBounds;

constexpr uint32_t kMaxPoints = 512;
constexpr uint32_t kPointSize = 12;
constexpr int kMaxRanges = 384;

constexpr float kSpecial[] = {
    0.0f,
    -0.0f,
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(),
};

// Coordinates that repeat and tie often: whole numbers from -8 to 7, now and then a special.
float Generated(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  const uint32_t r = state >> 24;
  if (r < 16) return kSpecial[r % std::size(kSpecial)];
  return static_cast<float>(static_cast<int>(r % 16) - 8);
}

// An end of a range: mostly one within the points or just past them, sometimes one near
// 2^32.
uint32_t RangeEnd(uint16_t raw, uint32_t count) {
  if (raw >= 0xFF00) return ~uint32_t{0} - (raw & 0xFF);
  return raw % (count + 2);
}

// The reference: false when no point of the range counts.
bool WalkBounds(ByteView points, uint32_t count, uint32_t first, uint32_t last, RangeBounds::Box& box) {
  if (first > last || last >= count) return false;
  ByteReader reader(points);
  bool any = false;
  for (uint64_t i = first; i <= last; ++i) {
    float p[3];
    for (int a = 0; a < 3; ++a) p[a] = reader.F32At(i * kPointSize + 4 * a);
    if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
    for (int a = 0; a < 3; ++a) {
      if (!any || p[a] < box.lo[a]) box.lo[a] = p[a];
      if (!any || p[a] > box.hi[a]) box.hi[a] = p[a];
    }
    any = true;
  }
  return any;
}

bool SameBounds(const RangeBounds::Box& a, const RangeBounds::Box& b) {
  for (int k = 0; k < 3; ++k) {
    if (!(a.lo[k] == b.lo[k] && a.hi[k] == b.hi[k])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  ByteReader in(ByteView(input, size));
  const uint32_t count = in.U16() % (kMaxPoints + 1);
  uint32_t state = in.U32();
  const uint32_t literal = in.U16() % (count * kPointSize + 1);
  const ByteView head = in.Take(std::min<uint64_t>(literal, in.Remaining()));
  if (in.Failed()) return 0;

  // Exactly the points' bytes, so a read past the last point is caught.
  std::vector<uint8_t> points(size_t{count} * kPointSize);
  for (size_t at = 0; at < points.size(); at += 4) StoreF32LE(points.data() + at, Generated(state));
  std::copy(head.begin(), head.end(), points.begin());

  RangeBounds bounds(points.data(), count);
  for (int range = 0; range < kMaxRanges; ++range) {
    const uint16_t rawFirst = in.U16();
    const uint16_t rawLast = in.U16();
    if (in.Failed()) break;
    const uint32_t first = RangeEnd(rawFirst, count);
    const uint32_t last = RangeEnd(rawLast, count);

    RangeBounds::Box box;
    std::memset(&box, 0xA5, sizeof box);
    const RangeBounds::Box untouched = box;
    RangeBounds::Box walked{};
    const bool expected = WalkBounds(points, count, first, last, walked);
    const bool found = bounds.Bounds(first, last, box);
    if (found != expected) {
      std::fprintf(stderr, "range %d (%u..%u of %u): answered %d\n", range, first, last, count, found ? 1 : 0);
      std::abort();
    }
    if (found ? !SameBounds(box, walked) : std::memcmp(&box, &untouched, sizeof box) != 0) {
      std::fprintf(stderr, "range %d (%u..%u of %u): box differs\n", range, first, last, count);
      std::abort();
    }
  }
  return 0;
}
