/*
 * Answers Usable by comparing two Fenwick prefix counts of unusable floats, one tree per byte
 * alignment, each built lazily; Patched re-checks every float a rewritten byte touches and adjusts
 * the counts.
 */
#include "world/adt_liquid_heights.h"

#include <cmath>

#include "formats/chunk_reader.h"

namespace qvt::modern::adt {
namespace {

using assets::common::FitsArray;
using assets::common::LoadF32LE;

constexpr uint64_t kFloat = 4;

}  // namespace

bool LiquidHeights::Unusable(uint64_t floatAt) const {
  const float h = LoadF32LE(data_.data() + floatAt);
  // NaN and infinities count as unusable, as does any magnitude of 4096 or more.
  return !std::isfinite(h) || std::fabs(h) >= 4096.0f;
}

void LiquidHeights::Build(Alignment& a, uint32_t alignment) {
  const uint64_t size = data_.size();
  // Floats that start at alignment + 4i and end within the data; size 10, alignment 2 gives floats
  // at bytes 2 and 6, size 5 gives none.
  const uint64_t floats = size >= alignment + kFloat ? (size - alignment) / kFloat : 0;
  a.unusable.resize(floats);
  a.tree.assign(floats + 1, 0);
  for (uint64_t i = 0; i < floats; ++i) {
    a.unusable[i] = Unusable(alignment + kFloat * i) ? 1 : 0;
    a.tree[i + 1] += a.unusable[i];
    // Linear build: each node adds its total to its parent, index plus its lowest set bit (node 6
    // feeds node 8).
    const uint64_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
    if (parent <= floats) a.tree[parent] += a.tree[i + 1];
  }
  a.built = true;
}

uint32_t LiquidHeights::CountBefore(const Alignment& a, uint64_t index) const {
  uint32_t sum = 0;
  // Sums the first `index` flags by clearing the lowest set bit each step.
  for (uint64_t i = index; i != 0; i &= i - 1) sum += a.tree[i];
  return sum;
}

void LiquidHeights::Add(Alignment& a, uint64_t index, uint32_t delta) {
  for (uint64_t i = index + 1; i < a.tree.size(); i += i & (~i + 1)) a.tree[i] += delta;
}

bool LiquidHeights::Usable(uint64_t offset, uint32_t count) {
  if (!FitsArray(data_.size(), offset, count, kFloat)) return false;
  if (count == 0) return true;
  const auto alignment = static_cast<uint32_t>(offset % kFloat);
  Alignment& a = alignments_[alignment];
  if (!a.built) Build(a, alignment);
  const uint64_t first = offset / kFloat;
  // Offset 10, count 3 uses alignment 2 and floats 2 to 4; equal counts mean none of them is
  // unusable.
  return CountBefore(a, first + count) == CountBefore(a, first);
}

void LiquidHeights::Patched(uint64_t at, uint64_t length) {
  if (length == 0) return;
  // The floats that hold a rewritten byte start from at - 3 to at + length - 1.
  const uint64_t from = at >= kFloat - 1 ? at - (kFloat - 1) : 0;
  for (uint64_t start = from; start < at + length; ++start) {
    Alignment& a = alignments_[start % kFloat];
    const uint64_t index = start / kFloat;
    // An unbuilt tree reads current data when built; an index past the end is a float not wholly
    // inside the data.
    if (!a.built || index >= a.unusable.size()) continue;
    const uint8_t now = Unusable(start) ? 1 : 0;
    if (now == a.unusable[index]) continue;
    Add(a, index, now != 0 ? 1u : ~0u);  // +1 or -1, modulo 2^32
    a.unusable[index] = now;
  }
}

}  // namespace qvt::modern::adt
