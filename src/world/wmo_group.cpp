#include "world/wmo_group.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/byte_writer.h"
#include "formats/chunk_index.h"
#include "formats/wmo_layout.h"
#include "world/liquid_types.h"
#include "world/range_bounds.h"
#include "world/wmo_iff.h"

namespace qvt::modern::assets::wmo {
namespace {

using common::ByteView;
using common::ByteWriter;
using common::Chunk;
using common::ChunkAt;
using common::ChunkIndex;
using common::LoadU16LE;
using common::LoadU32LE;
using common::ReversedTag;
using common::StoreU16LE;
using common::StoreU32LE;
namespace iff = common::iff;
namespace layout = structure::wmo;
namespace batch = layout::batch;
namespace group_header = layout::group_header;
namespace group_flags = layout::group_flags;

constexpr uint32_t kMOGP = ReversedTag("MOGP");
constexpr uint32_t kMOGX = ReversedTag("MOGX");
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

constexpr uint32_t kTranslatableFirst[] = {kMOLR, kMONR, kMOPY, kMOTV, kMOVI, kMOVT, kMOCV,
                                           kMODR, kMOBA, kMOBN, kMOBR, kMLIQ, kMPY2, kMOGX};

constexpr uint64_t kChunkHeader = 8;
// The group header and at least the header of a first sub-chunk.
constexpr uint64_t kMinGroupSize = group_header::kSize + kChunkHeader;
// The new area holds at most the headers of the six always-written chunks more than the old.
constexpr uint64_t kMaxAreaGrowth = 6 * kChunkHeader;

constexpr size_t kBoxValues = batch::kBoxValues;
constexpr uint8_t kNearWhite = 220;

// Where a translatable group's parts lie in the file.
struct GroupFile {
  uint64_t groupAt = 0;   // the MOGP chunk's header
  uint64_t headerAt = 0;  // the group header, the start of the MOGP data
  uint64_t areaAt = 0;    // the sub-chunk area after the group header
  uint32_t areaSize = 0;
};

// The sub-chunks the legacy group is built from: the first of each tag, the first two of
// MOTV and MOCV. They point into the walked area's index.
struct SubChunks {
  const Chunk *mopy, *movi, *movt, *monr, *moba, *molr, *modr, *mobn, *mobr, *mliq, *mpy2;
  const Chunk *motv[2], *mocv[2];
  bool modern;

  // The six chunks a legacy group always has were all there.
  bool Complete() const { return mopy && movi && movt && monr && motv[0] && moba; }
};

// What the new area holds beyond the kept chunks: the second texture coordinates and colours
// are written only when they cover every vertex.
struct SecondLayers {
  bool texCoords = false;
  bool colors = false;
};

// An MVER chunk, then an MOGP chunk whose data holds the group header and a first sub-chunk
// of a translatable tag, all within a 32-bit file whose grown area still has 32-bit sizes.
bool LocateGroup(ByteView input, GroupFile& group) {
  if (input.size() > std::numeric_limits<uint32_t>::max()) return false;
  uint64_t groupAt = 0;
  Chunk mogp;
  if (!iff::ChunkAfterVersion(input, groupAt) || !ChunkAt(input, groupAt, kMOGP, mogp)) return false;
  const uint64_t size = mogp.payload.size();
  if (size < kMinGroupSize) return false;
  group.groupAt = groupAt;
  group.headerAt = groupAt + kChunkHeader;
  group.areaAt = group.headerAt + group_header::kSize;
  if (!IsTranslatableGroupFirst(LoadU32LE(input.data() + group.areaAt))) return false;
  if (size + kMaxAreaGrowth > std::numeric_limits<uint32_t>::max()) return false;
  group.areaSize = static_cast<uint32_t>(size - group_header::kSize);
  return true;
}

SubChunks KeepSubChunks(const ChunkIndex& area) {
  SubChunks kept{};
  kept.mopy = area.First(kMOPY);
  kept.movi = area.First(kMOVI);
  kept.movt = area.First(kMOVT);
  kept.monr = area.First(kMONR);
  kept.moba = area.First(kMOBA);
  kept.molr = area.First(kMOLR);
  kept.modr = area.First(kMODR);
  kept.mobn = area.First(kMOBN);
  kept.mobr = area.First(kMOBR);
  kept.mliq = area.First(kMLIQ);
  kept.mpy2 = area.First(kMPY2);
  for (size_t n = 0; n < 2; ++n) {
    kept.motv[n] = area.Nth(kMOTV, n);
    kept.mocv[n] = area.Nth(kMOCV, n);
  }
  kept.modern = kept.mpy2 != nullptr || area.First(kMOGX) != nullptr;
  return kept;
}

// The chunks the legacy client reads only when they are there.
void CopyIfKept(ByteWriter& w, uint32_t tag, const Chunk* kept) {
  if (kept != nullptr) w.WholeChunk(tag, kept->payload);
}

// Legacy polygon entries (two u8) from MPY2 entries (two u16): the low byte of each.
void WritePolygonsFromMpy2(ByteWriter& w, const Chunk& mpy2) {
  namespace polygon2 = layout::polygon2;
  const ByteView entries = mpy2.payload;
  w.BeginChunk(kMOPY);
  for (size_t at = 0; at + polygon2::kSize <= entries.size(); at += polygon2::kSize) {
    w.U8(entries[at + polygon2::kFlags]);
    w.U8(entries[at + polygon2::kMaterial]);
  }
  w.EndChunk();
}

void WritePolygons(ByteWriter& w, const SubChunks& kept) {
  if (!kept.mopy && kept.mpy2 && kept.mpy2->payload.size() >= layout::polygon2::kSize) {
    WritePolygonsFromMpy2(w, *kept.mpy2);
  } else {
    w.CopyOrEmpty(kMOPY, kept.mopy);
  }
}

// Newer groups bake near-white vertex colours that the legacy shaders brighten again; the
// legacy client expects black there. The alpha byte is kept.
void WriteWhitenedColors(ByteWriter& w, const Chunk& mocv) {
  namespace color = layout::color;
  const size_t at = w.WholeChunk(kMOCV, mocv.payload) + kChunkHeader;
  uint8_t* const colors = w.Out().data() + at;
  for (size_t e = 0; e + color::kSize <= mocv.payload.size(); e += color::kSize) {
    uint8_t* const entry = colors + e;
    if (entry[color::kBlue] >= kNearWhite && entry[color::kGreen] >= kNearWhite && entry[color::kRed] >= kNearWhite) {
      entry[color::kBlue] = entry[color::kGreen] = entry[color::kRed] = 0;
    }
  }
}

void WriteColors(ByteWriter& w, const SubChunks& kept) {
  if (kept.mocv[0] && kept.modern) {
    WriteWhitenedColors(w, *kept.mocv[0]);
  } else {
    CopyIfKept(w, kMOCV, kept.mocv[0]);
  }
}

// The second MOTV and MOCV, each only when it holds an entry for every vertex.
SecondLayers WriteSecondLayers(ByteWriter& w, const SubChunks& kept) {
  SecondLayers written;
  if (!kept.movt || kept.movt->payload.size() < layout::vertex::kSize) return written;
  const uint64_t vertexCount = kept.movt->payload.size() / layout::vertex::kSize;
  written.texCoords = kept.motv[1] && kept.motv[1]->payload.size() >= layout::tex_coord::kSize * vertexCount;
  written.colors = kept.mocv[1] && kept.mocv[1]->payload.size() >= layout::color::kSize * vertexCount;
  if (written.texCoords) CopyIfKept(w, kMOTV, kept.motv[1]);
  if (written.colors) CopyIfKept(w, kMOCV, kept.mocv[1]);
  return written;
}

// The sub-chunks in the legacy set and order, with the written batches repaired.
SecondLayers WriteLegacyArea(ByteWriter& w, const SubChunks& kept) {
  WritePolygons(w, kept);
  w.CopyOrEmpty(kMOVI, kept.movi);
  w.CopyOrEmpty(kMOVT, kept.movt);
  w.CopyOrEmpty(kMONR, kept.monr);
  w.CopyOrEmpty(kMOTV, kept.motv[0]);
  const size_t batchesAt = w.CopyOrEmpty(kMOBA, kept.moba) + kChunkHeader;
  CopyIfKept(w, kMOLR, kept.molr);
  CopyIfKept(w, kMODR, kept.modr);
  CopyIfKept(w, kMOBN, kept.mobn);
  CopyIfKept(w, kMOBR, kept.mobr);
  WriteColors(w, kept);
  CopyIfKept(w, kMLIQ, kept.mliq);
  const SecondLayers written = WriteSecondLayers(w, kept);
  if (kept.moba && !kept.moba->payload.empty()) {
    FixMobaChunk(w.Out().data() + batchesAt, static_cast<uint32_t>(kept.moba->payload.size()),
                 kept.movt ? kept.movt->payload.data() : nullptr,
                 kept.movt ? static_cast<uint32_t>(kept.movt->payload.size()) : 0);
  }
  return written;
}

// The owned flag bits as the new area has their chunks.
uint32_t LegacyFlags(uint32_t flags, const SubChunks& kept, const SecondLayers& written) {
  flags &= kGroupFlagsKept;
  if (kept.mobn) flags |= group_flags::kBsp;
  if (kept.mocv[0]) flags |= group_flags::kColors;
  if (kept.molr) flags |= group_flags::kLights;
  if (kept.modr) flags |= group_flags::kDoodads;
  if (kept.mliq) flags |= group_flags::kLiquid;
  if (written.colors) flags |= group_flags::kSecondColors;
  if (written.texCoords) flags |= group_flags::kSecondTexCoords;
  return flags;
}

// Sets the flags, the liquid type and, without batches, the batch counts in the written
// group header; true when the flags or the liquid type changed.
bool PatchGroupHeader(uint8_t* header, const SubChunks& kept, const SecondLayers& written) {
  const uint32_t oldFlags = LoadU32LE(header + group_header::kFlags);
  const uint32_t flags = LegacyFlags(oldFlags, kept, written);
  StoreU32LE(header + group_header::kFlags, flags);
  bool liquidChanged = false;
  if (kept.mliq) {
    const uint32_t oldType = LoadU32LE(header + group_header::kLiquidType);
    const uint32_t type = adt::MapWmoLiquidType(oldType);
    StoreU32LE(header + group_header::kLiquidType, type);
    liquidChanged = type != oldType;
  }
  if (!kept.moba) {
    StoreU16LE(header + group_header::kTransBatchCount, 0);
    StoreU16LE(header + group_header::kInteriorBatchCount, 0);
    StoreU16LE(header + group_header::kExteriorBatchCount, 0);
  }
  return flags != oldFlags || liquidChanged;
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
  const uint32_t first = LoadU16LE(batch + batch::kFirstVertex);
  const uint32_t last = LoadU16LE(batch + batch::kLastVertex);
  if (first > last || first >= vertexCount) return;
  RangeBounds::Box box;
  if (!bounds.Bounds(first, std::min(last, vertexCount - 1), box)) return;
  for (int a = 0; a < 3; ++a) {
    StoreU16LE(batch + batch::kBox + 2 * a, static_cast<uint16_t>(BoxValue(std::floor(box.lo[a]))));
    StoreU16LE(batch + batch::kBoxMax + 2 * a, static_cast<uint16_t>(BoxValue(std::ceil(box.hi[a]))));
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
  const uint32_t vertexCount = vertices != nullptr ? vertexSize / layout::vertex::kSize : 0;
  const uint32_t count = size / batch::kSize;
  // Batches may overlap: past a walk of every vertex about once, boxes are looked up.
  RangeBounds bounds(vertices, std::min(vertexCount, kReachableVertices));
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* const b = batches + static_cast<size_t>(i) * batch::kSize;
    bool recompute = false;
    if ((b[batch::kFlags] & batch::kFlagMaterialInBox) != 0) {
      b[batch::kMaterial] = b[batch::kMaterialInBox];
      b[batch::kFlags] = 0;
      recompute = true;
    } else {
      recompute = BoxIsZero(b);
    }
    if (!recompute) continue;
    RecomputeBox(b, bounds, vertexCount);
  }
}

bool TranslateWmoGroup(ByteView input, std::vector<uint8_t>& out) {
  GroupFile group;
  if (!LocateGroup(input, group)) return false;
  const uint8_t* const p = input.data();
  const iff::Reader area(p + group.areaAt, group.areaSize);
  const SubChunks kept = KeepSubChunks(area.Index());

  // The new group is written straight after the input's bytes up to the group header; the
  // sub-chunk area follows the header.
  std::vector<uint8_t> result;
  if (!common::Overlaps(out, input)) result.swap(out);  // reuse the caller's buffer
  result.clear();
  result.reserve(static_cast<size_t>(group.areaAt) + group.areaSize + kMaxAreaGrowth);
  result.assign(p, p + group.areaAt);
  ByteWriter w(result);
  const SecondLayers written = WriteLegacyArea(w, kept);
  const uint64_t newAreaSize = result.size() - group.areaAt;
  w.PatchU32(group.groupAt + 4, static_cast<uint32_t>(newAreaSize + group_header::kSize));
  const bool headerChanged = PatchGroupHeader(result.data() + group.headerAt, kept, written);

  const bool unchanged = kept.Complete() && !headerChanged && newAreaSize == group.areaSize &&
                         std::equal(result.begin() + static_cast<ptrdiff_t>(group.areaAt), result.end(), p + group.areaAt);
  out = std::move(result);
  return !unchanged;
}

}  // namespace qvt::modern::assets::wmo
