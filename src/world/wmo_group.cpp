#include "world/wmo_group.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "formats/byte_writer.h"
#include "world/liquid_types.h"
#include "world/range_bounds.h"
#include "world/wmo_iff.h"

namespace qvt::modern::assets::wmo {
namespace {

using common::ByteView;
using common::Fits;
using common::LoadU16LE;
using common::LoadU32LE;
using common::ReversedTag;
using common::StoreU16LE;
using common::StoreU32LE;
namespace iff = common::iff;

constexpr uint32_t kMVER = ReversedTag("MVER");
constexpr uint32_t kMOGP = ReversedTag("MOGP");
constexpr uint32_t kMOPY = ReversedTag("MOPY");
constexpr uint32_t kMOVI = ReversedTag("MOVI");
constexpr uint32_t kMOVT = ReversedTag("MOVT");
constexpr uint32_t kMONR = ReversedTag("MONR");
constexpr uint32_t kMOTV = ReversedTag("MOTV");
constexpr uint32_t kMOBA = ReversedTag("MOBA");
constexpr uint32_t kMOLR = ReversedTag("MOLR");
constexpr uint32_t kMODR = ReversedTag("MODR");
constexpr uint32_t kMOBN = ReversedTag("MOBN");
constexpr uint32_t kMOBR = ReversedTag("MOBR");
constexpr uint32_t kMOCV = ReversedTag("MOCV");
constexpr uint32_t kMLIQ = ReversedTag("MLIQ");
constexpr uint32_t kMPY2 = ReversedTag("MPY2");
constexpr uint32_t kMOGX = ReversedTag("MOGX");

constexpr uint32_t kTranslatableFirst[] = {kMOLR, kMONR, kMOPY, kMOTV, kMOVI, kMOVT, kMOCV,
                                           kMODR, kMOBA, kMOBN, kMOBR, kMLIQ, kMPY2, kMOGX};

// Group file layout: MVER header, MVER data, MOGP header, then the 68-byte group header.
constexpr uint64_t kChunkHeader = 8;
constexpr uint64_t kMinGroupSize = kGroupHeaderSize + kChunkHeader;

// Batch fields.
constexpr size_t kBoxValues = 6;
constexpr size_t kBatchMaterialFromBox = 10;
constexpr size_t kBatchFirstVertex = 18;
constexpr size_t kBatchLastVertex = 20;
constexpr size_t kBatchFlags = 22;
constexpr size_t kBatchMaterial = 23;
constexpr uint8_t kBatchFlagMaterialInBox = 0x02;

constexpr uint32_t kPolyEntry2 = 4;
constexpr uint32_t kColorEntry = 4;
constexpr uint32_t kTexCoordEntry = 8;
constexpr uint8_t kNearWhite = 220;

struct SubChunks {
  std::optional<iff::Chunk> mopy, movi, movt, monr, moba, molr, modr, mobn, mobr, mliq, mpy2;
  std::optional<iff::Chunk> motv[2], mocv[2];
  bool modern = false;
};

void KeepFirst(std::optional<iff::Chunk>& slot, const iff::Chunk& c) {
  if (!slot) slot = c;
}

void KeepFirstTwo(std::optional<iff::Chunk> (&slots)[2], const iff::Chunk& c) {
  if (!slots[0]) {
    slots[0] = c;
  } else if (!slots[1]) {
    slots[1] = c;
  }
}

SubChunks KeepSubChunks(const uint8_t* area, uint32_t size) {
  SubChunks kept;
  iff::Reader(area, size).ForEach([&](const iff::Chunk& c) {
    switch (c.tag) {
      case kMOPY: KeepFirst(kept.mopy, c); break;
      case kMOVI: KeepFirst(kept.movi, c); break;
      case kMOVT: KeepFirst(kept.movt, c); break;
      case kMONR: KeepFirst(kept.monr, c); break;
      case kMOBA: KeepFirst(kept.moba, c); break;
      case kMOLR: KeepFirst(kept.molr, c); break;
      case kMODR: KeepFirst(kept.modr, c); break;
      case kMOBN: KeepFirst(kept.mobn, c); break;
      case kMOBR: KeepFirst(kept.mobr, c); break;
      case kMLIQ: KeepFirst(kept.mliq, c); break;
      case kMPY2: KeepFirst(kept.mpy2, c); kept.modern = true; break;
      case kMOGX: kept.modern = true; break;
      case kMOTV: KeepFirstTwo(kept.motv, c); break;
      case kMOCV: KeepFirstTwo(kept.mocv, c); break;
      default: break;
    }
  });
  return kept;
}

// Copies a kept chunk as read; a missing one is written with size 0 when `always`.
void EmitKept(std::vector<uint8_t>& area, uint32_t tag, const std::optional<iff::Chunk>& chunk,
              bool always) {
  if (chunk) {
    iff::Emit(area, tag, chunk->data, chunk->size);
  } else if (always) {
    iff::Emit(area, tag, nullptr, 0);
  }
}

// Legacy polygon entries (two u8) from MPY2 entries (two u16): the low byte of each.
void EmitPolygonsFromMpy2(std::vector<uint8_t>& out, const iff::Chunk& mpy2) {
  const uint32_t count = mpy2.size / kPolyEntry2;
  iff::Emit(out, kMOPY, nullptr, 0);
  StoreU32LE(out.data() + out.size() - 4, 2 * count);
  for (uint32_t i = 0; i < count; ++i) {
    out.push_back(mpy2.data[static_cast<size_t>(i) * kPolyEntry2]);
    out.push_back(mpy2.data[static_cast<size_t>(i) * kPolyEntry2 + 2]);
  }
}

// Newer groups bake near-white vertex colours that the legacy shaders brighten again; the
// legacy client expects black there. The alpha byte is kept.
void EmitWhitenedColors(std::vector<uint8_t>& out, const iff::Chunk& mocv) {
  iff::Emit(out, kMOCV, mocv.data, mocv.size);
  uint8_t* const colors = out.data() + out.size() - mocv.size;
  for (size_t at = 0; at + kColorEntry <= mocv.size; at += kColorEntry) {
    if (colors[at] >= kNearWhite && colors[at + 1] >= kNearWhite && colors[at + 2] >= kNearWhite) {
      colors[at] = colors[at + 1] = colors[at + 2] = 0;
    }
  }
}

// Clamped in floating point first: converting a value outside the i16 range is undefined.
int16_t BoxValue(float v) {
  if (v <= -32768.0f) return std::numeric_limits<int16_t>::min();
  if (v >= 32767.0f) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(v);
}

// Batches name vertices by u16: only the first 65,536 can be reached.
constexpr uint32_t kReachableVertices = 65536;

void RecomputeBox(uint8_t* batch, RangeBounds& bounds, uint32_t vertexCount) {
  const uint32_t first = LoadU16LE(batch + kBatchFirstVertex);
  const uint32_t last = LoadU16LE(batch + kBatchLastVertex);
  if (first > last || first >= vertexCount) return;
  RangeBounds::Box box;
  if (!bounds.Bounds(first, std::min(last, vertexCount - 1), box)) return;
  for (int a = 0; a < 3; ++a) {
    StoreU16LE(batch + 2 * a, static_cast<uint16_t>(BoxValue(std::floor(box.lo[a]))));
    StoreU16LE(batch + 6 + 2 * a, static_cast<uint16_t>(BoxValue(std::ceil(box.hi[a]))));
  }
}

bool BoxIsZero(const uint8_t* batch) {
  return std::all_of(batch, batch + 2 * kBoxValues, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool IsTranslatableGroupFirst(uint32_t tag) {
  return std::find(std::begin(kTranslatableFirst), std::end(kTranslatableFirst), tag) !=
         std::end(kTranslatableFirst);
}

void FixMobaChunk(uint8_t* batches, uint32_t size, const uint8_t* vertices, uint32_t vertexSize) {
  const uint32_t vertexCount = vertices != nullptr ? vertexSize / kVertexSize : 0;
  const uint32_t count = size / kBatchSize;
  // Batches may overlap: past a walk of every vertex about once, boxes are looked up.
  RangeBounds bounds(vertices, std::min(vertexCount, kReachableVertices));
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* const batch = batches + static_cast<size_t>(i) * kBatchSize;
    bool recompute = false;
    if ((batch[kBatchFlags] & kBatchFlagMaterialInBox) != 0) {
      batch[kBatchMaterial] = batch[kBatchMaterialFromBox];
      batch[kBatchFlags] = 0;
      recompute = true;
    } else {
      recompute = BoxIsZero(batch);
    }
    if (!recompute) continue;
    RecomputeBox(batch, bounds, vertexCount);
  }
}

bool TranslateWmoGroup(ByteView input, std::vector<uint8_t>& out) {
  const uint64_t size = input.size();
  const uint8_t* const p = input.data();
  if (size > std::numeric_limits<uint32_t>::max()) return false;
  if (size < 12 || LoadU32LE(p) != kMVER) return false;
  const uint64_t m = LoadU32LE(p + 4);
  if (!Fits(size, 0, 16 + m) || LoadU32LE(p + 8 + m) != kMOGP) return false;
  const uint64_t g = LoadU32LE(p + 12 + m);
  if (!Fits(size, 16 + m, g) || g < kMinGroupSize) return false;
  const uint64_t headerAt = 16 + m;
  const uint64_t areaAt = headerAt + kGroupHeaderSize;
  if (!IsTranslatableGroupFirst(LoadU32LE(p + areaAt))) return false;
  // The new area holds at most the six always-written chunks' headers more than the old.
  if (g + 6 * kChunkHeader > std::numeric_limits<uint32_t>::max()) return false;
  const auto areaSize = static_cast<uint32_t>(g - kGroupHeaderSize);
  const SubChunks kept = KeepSubChunks(p + areaAt, areaSize);

  // The new group is written straight after the input's bytes up to the group header; the
  // sub-chunk area follows the header.
  std::vector<uint8_t> result;
  if (!common::Overlaps(out, input)) result.swap(out);  // reuse the caller's buffer
  result.clear();
  result.reserve(static_cast<size_t>(areaAt) + areaSize + 6 * kChunkHeader);
  result.assign(p, p + areaAt);
  if (!kept.mopy && kept.mpy2 && kept.mpy2->size >= kPolyEntry2) {
    EmitPolygonsFromMpy2(result, *kept.mpy2);
  } else {
    EmitKept(result, kMOPY, kept.mopy, true);
  }
  EmitKept(result, kMOVI, kept.movi, true);
  EmitKept(result, kMOVT, kept.movt, true);
  EmitKept(result, kMONR, kept.monr, true);
  EmitKept(result, kMOTV, kept.motv[0], true);
  const size_t batchesAt = result.size() + kChunkHeader;
  EmitKept(result, kMOBA, kept.moba, true);
  EmitKept(result, kMOLR, kept.molr, false);
  EmitKept(result, kMODR, kept.modr, false);
  EmitKept(result, kMOBN, kept.mobn, false);
  EmitKept(result, kMOBR, kept.mobr, false);
  if (kept.mocv[0] && kept.modern) {
    EmitWhitenedColors(result, *kept.mocv[0]);
  } else {
    EmitKept(result, kMOCV, kept.mocv[0], false);
  }
  EmitKept(result, kMLIQ, kept.mliq, false);
  bool secondTexCoords = false;
  bool secondColors = false;
  if (kept.movt && kept.movt->size >= kVertexSize) {
    const uint64_t vertexCount = kept.movt->size / kVertexSize;
    secondTexCoords = kept.motv[1] && kept.motv[1]->size >= kTexCoordEntry * vertexCount;
    secondColors = kept.mocv[1] && kept.mocv[1]->size >= kColorEntry * vertexCount;
    if (secondTexCoords) EmitKept(result, kMOTV, kept.motv[1], false);
    if (secondColors) EmitKept(result, kMOCV, kept.mocv[1], false);
  }
  if (kept.moba && kept.moba->size != 0) {
    FixMobaChunk(result.data() + batchesAt, kept.moba->size, kept.movt ? kept.movt->data : nullptr,
                 kept.movt ? kept.movt->size : 0);
  }
  const uint64_t newAreaSize = result.size() - areaAt;

  uint8_t* const header = result.data() + headerAt;
  StoreU32LE(header - 4, static_cast<uint32_t>(newAreaSize + kGroupHeaderSize));

  const uint32_t oldFlags = LoadU32LE(header + kGroupFlagsOffset);
  uint32_t flags = oldFlags & kGroupFlagsKept;
  if (kept.mobn) flags |= kGroupFlagBsp;
  if (kept.mocv[0]) flags |= kGroupFlagColors;
  if (kept.molr) flags |= kGroupFlagLights;
  if (kept.modr) flags |= kGroupFlagDoodads;
  if (kept.mliq) flags |= kGroupFlagLiquid;
  if (secondColors) flags |= kGroupFlagSecondColors;
  if (secondTexCoords) flags |= kGroupFlagSecondTexCoords;
  StoreU32LE(header + kGroupFlagsOffset, flags);

  bool liquidChanged = false;
  if (kept.mliq) {
    const uint32_t oldType = LoadU32LE(header + kGroupLiquidTypeOffset);
    const uint32_t type = adt::MapWmoLiquidType(oldType);
    StoreU32LE(header + kGroupLiquidTypeOffset, type);
    liquidChanged = type != oldType;
  }
  if (!kept.moba) {
    StoreU32LE(header + kGroupBatchCountOffset, 0);
    StoreU16LE(header + kGroupBatchCountShortOffset, 0);
  }

  const bool complete = kept.mopy && kept.movi && kept.movt && kept.monr && kept.motv[0] && kept.moba;
  const bool unchanged = complete && flags == oldFlags && !liquidChanged && newAreaSize == areaSize &&
                         std::equal(result.begin() + static_cast<ptrdiff_t>(areaAt), result.end(), p + areaAt);
  out = std::move(result);
  return !unchanged;
}

}  // namespace qvt::modern::assets::wmo
