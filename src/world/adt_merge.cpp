#include "world/adt_merge.h"

#include <array>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/shown_name.h"
#include "formats/adt_layout.h"
#include "formats/ascii.h"
#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "formats/chunk_index.h"
#include "formats/chunk_reader.h"
#include "world/adt_alpha.h"
#include "world/adt_extra_chunks.h"
#include "world/adt_liquids.h"
#include "world/adt_map_chunk.h"
#include "world/adt_placements.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteView;
using assets::common::ByteWriter;
using assets::common::Chunk;
using assets::common::ChunkIndex;
using assets::common::Overlaps;
using assets::common::ReversedTag;
namespace chunk_info = structure::adt::chunk_info;
namespace tile_header = structure::adt::tile_header;
namespace doodad_placement = structure::adt::doodad_placement;
namespace object_placement = structure::adt::object_placement;

constexpr size_t kMapChunks = chunk_info::kMapChunks;
constexpr uint32_t kVersion = 18;
// The output starts MVER (12 bytes), MHDR, MCIN: their data lie at these file offsets.
constexpr size_t kMhdrData = 12 + 8;
constexpr size_t kMcinData = kMhdrData + tile_header::kSize + 8;

// A placement record kind: its chunk, layout and the name an unresolved model takes.
struct PlacementKind {
  uint32_t tag;
  uint32_t size;
  uint32_t flags;
  uint16_t legacyFlags;
  const char* fallback;
};

constexpr PlacementKind kDoodads{ReversedTag("MDDF"), doodad_placement::kSize, doodad_placement::kFlags,
                                 doodad_placement::kLegacyFlags, "missing.m2"};
constexpr PlacementKind kObjects{ReversedTag("MODF"), object_placement::kSize, object_placement::kFlags,
                                 object_placement::kLegacyFlags, "missing.wmo"};

// The data of the first (at most 256) MCNK chunks of a file, in file order.
struct MapChunkList {
  std::array<ByteView, kMapChunks> data;
  size_t count = 0;
};

MapChunkList MapChunks(const ChunkIndex& file) {
  MapChunkList list;
  file.ForEach(ReversedTag("MCNK"), [&list](const Chunk& c) {
    if (list.count < kMapChunks) list.data[list.count++] = c.payload;
  });
  return list;
}

// A chunk of the given size, all zeros; returns the offset of its tag.
size_t ZeroChunk(ByteWriter& w, uint32_t tag, size_t size) {
  const size_t at = w.BeginChunk(tag);
  w.Zeros(size);
  w.EndChunk();
  return at;
}

struct Textures {
  std::vector<std::string> names;        // lower case, texture order
  std::vector<std::string> heightNames;  // from MHID, lower case; empty without it
  uint32_t count = 0;
};

// MTEX copied, its names read up to each zero byte (an empty name and a last name without
// one included); the count is the number of zero bytes.
Textures CopyTextureNames(const Chunk& mtex, ByteWriter& w) {
  Textures t;
  w.CopyOrEmpty(ReversedTag("MTEX"), &mtex);
  const std::string_view data(reinterpret_cast<const char*>(mtex.payload.data()), mtex.payload.size());
  for (size_t at = 0; at < data.size();) {
    const size_t end = std::min(data.find('\0', at), data.size());
    if (end < data.size()) ++t.count;
    t.names.push_back(assets::common::LoweredGamePath(data.substr(at, end - at)));
    at = end + 1;
  }
  return t;
}

// One lower-case height texture name per texture, empty where MHID holds no entry or the
// entry does not resolve.
std::vector<std::string> HeightNames(const Chunk& mhid, uint32_t count, const ResolveCtx& resolver) {
  std::vector<std::string> names;
  names.reserve(count);
  ByteReader heights(mhid.payload);
  std::string path;
  for (uint32_t i = 0; i < count; ++i) {
    const bool present = heights.Has(uint64_t{i} * 4, 4);
    if (present && resolver.Resolve(heights.U32At(uint64_t{i} * 4), path)) {
      names.push_back(assets::common::LoweredGamePath(path));
    } else {
      names.emplace_back();
    }
  }
  return names;
}

// MTEX built from the MDID FileDataIDs, the fallback texture for each one that does not
// resolve; height names from MHID when the texture file has one.
Textures ResolveTextureNames(const ChunkIndex& tex, const Chunk& mdid, ByteWriter& w, std::string_view tile,
                             const ResolveCtx& resolver) {
  Textures t;
  t.count = static_cast<uint32_t>(mdid.payload.size() / 4);
  ByteReader ids(mdid.payload);
  w.BeginChunk(ReversedTag("MTEX"));
  uint32_t resolved = 0;
  std::string path;
  t.names.reserve(t.count);
  for (uint32_t i = 0; i < t.count; ++i) {
    std::string_view name = kFallbackTexture;
    if (resolver.Resolve(ids.U32At(uint64_t{i} * 4), path)) {
      name = path;
      ++resolved;
    }
    w.Append(name.data(), name.size());
    w.U8(0);
    t.names.push_back(assets::common::LoweredGamePath(name));
  }
  w.EndChunk();
  core::log::Printf("adt: %.*s MDID->MTEX %u textures (resolved=%u fallback=%u)", core::log::ShownLength(tile),
                    tile.data(), t.count, resolved, t.count - resolved);
  if (const Chunk* mhid = tex.First(ReversedTag("MHID"))) t.heightNames = HeightNames(*mhid, t.count, resolver);
  return t;
}

// MTEX: copied from the texture file, or built from its MDID FileDataIDs, or empty.
Textures WriteTextures(const ChunkIndex& tex, ByteWriter& w, std::string_view tile, const ResolveCtx& resolver) {
  const Chunk* mtex = tex.First(ReversedTag("MTEX"));
  if (mtex != nullptr && !mtex->payload.empty()) return CopyTextureNames(*mtex, w);
  const Chunk* mdid = tex.First(ReversedTag("MDID"));
  if (mdid != nullptr && mdid->payload.size() >= 4) return ResolveTextureNames(tex, *mdid, w, tile, resolver);
  w.CopyOrEmpty(ReversedTag("MTEX"), nullptr);
  return {};
}

// The legacy placements copied, with the flags the legacy client does not know cleared.
void CopyPlacements(ByteWriter& w, const ChunkIndex& obj, const PlacementKind& kind) {
  const Chunk* c = obj.First(kind.tag);
  const size_t at = w.CopyOrEmpty(kind.tag, c) + 8;
  if (c == nullptr) return;
  ByteReader r(c->payload);
  for (uint64_t e = 0; e + kind.size <= c->payload.size(); e += kind.size) {
    w.PatchU16(at + e + kind.flags, r.U16At(e + kind.flags) & kind.legacyFlags);
  }
}

PlacementRebuild RebuildPlacements(const ChunkIndex& obj, const PlacementKind& kind, const ResolveCtx& resolver) {
  const Chunk* c = obj.First(kind.tag);
  if (c == nullptr) return {};
  return rebuildFdidPlacements(c->payload.data(), static_cast<uint32_t>(c->payload.size()), kind.size, kind.flags,
                               kind.legacyFlags, kind.fallback, resolver);
}

// Chunk offsets the MHDR points at, in its order; 0 for an absent chunk.
enum Listed { kMcin, kMtex, kMmdx, kMmid, kMwmo, kMwid, kMddf, kModf, kMfbo, kMh2o, kMtxf, kListed };

void WritePlacements(ByteView objFile, const ChunkIndex& obj, ByteWriter& w, std::array<size_t, kListed>& at,
                     std::string_view tile, const ResolveCtx& resolver) {
  const bool legacyNames =
      objFile.size() >= 8 && (obj.First(ReversedTag("MMDX")) != nullptr || obj.First(ReversedTag("MWMO")) != nullptr);
  if (legacyNames) {
    const auto copy = [&](uint32_t tag) { return w.CopyOrEmpty(tag, obj.First(tag)); };
    at[kMmdx] = copy(ReversedTag("MMDX"));
    at[kMmid] = copy(ReversedTag("MMID"));
    at[kMwmo] = copy(ReversedTag("MWMO"));
    at[kMwid] = copy(ReversedTag("MWID"));
    at[kMddf] = w.Size();
    CopyPlacements(w, obj, kDoodads);
    at[kModf] = w.Size();
    CopyPlacements(w, obj, kObjects);
    return;
  }
  const PlacementRebuild doodads = RebuildPlacements(obj, kDoodads, resolver);
  const PlacementRebuild objects = RebuildPlacements(obj, kObjects, resolver);
  at[kMmdx] = w.WholeChunk(ReversedTag("MMDX"), doodads.names);
  at[kMmid] = w.WholeChunk(ReversedTag("MMID"), doodads.offsets);
  at[kMwmo] = w.WholeChunk(ReversedTag("MWMO"), objects.names);
  at[kMwid] = w.WholeChunk(ReversedTag("MWID"), objects.offsets);
  at[kMddf] = w.WholeChunk(ReversedTag("MDDF"), doodads.entries);
  at[kModf] = w.WholeChunk(ReversedTag("MODF"), objects.entries);
  core::log::Printf("adt: %.*s FDID placements doodads=%u(miss %u) wmo=%u(miss %u)", core::log::ShownLength(tile),
                    tile.data(), doodads.resolved, doodads.missing, objects.resolved, objects.missing);
}

struct TextureParameters {
  std::vector<uint8_t> scales;
  std::vector<float> heightScales;
  std::vector<float> heightOffsets;
};

// MTXF from the texture file's MTXP (modern) or MTXF (legacy), or T zero words.
TextureParameters WriteTextureFlags(const ChunkIndex& tex, uint32_t textures, ByteWriter& w) {
  TextureParameters p;
  const Chunk* mtxp = tex.First(ReversedTag("MTXP"));
  const bool modern = mtxp != nullptr;
  if (const Chunk* c = modern ? mtxp : tex.First(ReversedTag("MTXF"))) {
    const uint32_t stride = modern ? 16 : 4;
    const auto n = static_cast<uint32_t>(c->payload.size() / stride);
    ByteReader r(c->payload);
    w.BeginChunk(ReversedTag("MTXF"));
    p.scales.reserve(n);
    p.heightScales.reserve(n);
    p.heightOffsets.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t at = uint64_t{i} * stride;
      const uint32_t flags = r.U32At(at);
      w.U32(flags & 1);
      p.scales.push_back(static_cast<uint8_t>((flags >> 4) & 15));
      p.heightScales.push_back(modern ? r.F32At(at + 4) : 0.0f);
      p.heightOffsets.push_back(modern ? r.F32At(at + 8) : 1.0f);
    }
    w.EndChunk();
    return p;
  }
  ZeroChunk(w, ReversedTag("MTXF"), size_t{textures} * 4);
  p.heightScales.assign(textures, 0.0f);
  p.heightOffsets.assign(textures, 1.0f);
  return p;
}

// Room for everything the merge can write, so the output grows once.
size_t ExpectedSize(ByteView root, ByteView tex, ByteView obj) {
  constexpr size_t kPerChunk = 8 + 128 + 8 + 448 + 8 * 8 + 4 * kAlphaCells;
  constexpr size_t kExtraPerChunk = 4 + 512 + 4 * (1 + 255 + 8 + kPackedAlphaBytes);
  return root.size() + tex.size() + obj.size() + kMapChunks * (kPerChunk + kExtraPerChunk) + 65536;
}

using MapChunkTable = std::array<std::pair<uint32_t, uint32_t>, kMapChunks>;  // MCIN offset and size

// The 256 map chunks; map chunk m takes the m-th texture and object chunks when those files
// hold that many.
MapChunkTable WriteMapChunks(const MapChunkList& root, const MapChunkList& tex, const MapChunkList& obj, Out& built,
                             EncodedExtras& extra) {
  MapChunkTable table{};
  MapChunkWalks walks;
  for (uint32_t m = 0; m < kMapChunks; ++m) {
    MapChunkSources sources;
    sources.root = root.data[m];
    sources.hasTex = m < tex.count;
    sources.hasObj = m < obj.count;
    if (sources.hasTex) sources.tex = tex.data[m];
    if (sources.hasObj) sources.obj = obj.data[m];
    const auto start = static_cast<uint32_t>(built.bytes.size());
    table[m] = {start, WriteMapChunk(m, sources, walks, built, extra)};
  }
  return table;
}

// MHDR: the flags and the offsets of the listed chunks, from its data; MCIN: each map chunk.
void FillTables(ByteWriter& w, const std::array<size_t, kListed>& at, const MapChunkTable& mapChunks) {
  static_assert(kListed == tile_header::kChunkOffsetCount);
  w.PatchU32(kMhdrData + tile_header::kFlags, at[kMfbo] != 0 ? 1 : 0);
  for (size_t i = 0; i < kListed; ++i) {
    w.PatchU32(kMhdrData + tile_header::kChunkOffsets + 4 * i,
               at[i] != 0 ? static_cast<uint32_t>(at[i] - kMhdrData) : 0);
  }
  for (size_t m = 0; m < kMapChunks; ++m) {
    const size_t entry = kMcinData + chunk_info::kSize * m;
    w.PatchU32(entry + chunk_info::kOffset, mapChunks[m].first);
    w.PatchU32(entry + chunk_info::kChunkSize, mapChunks[m].second);
  }
}

}  // namespace

bool MergeSplitAdt(std::span<const uint8_t> root, std::span<const uint8_t> tex, std::span<const uint8_t> obj,
                   std::vector<uint8_t>& out, std::string_view tile, const ResolveCtx& resolver) {
  if (tex.empty() && obj.empty()) return false;
  const ChunkIndex rootIndex(root);
  const ChunkIndex texIndex(tex);
  const ChunkIndex objIndex(obj);
  const MapChunkList rootChunks = MapChunks(rootIndex);
  const MapChunkList texChunks = MapChunks(texIndex);
  const MapChunkList objChunks = MapChunks(objIndex);
  core::log::Printf("adt: merge %.*s hasTex=%d hasObj=%d rootMcnk=%d tex=%d obj=%d", core::log::ShownLength(tile),
                    tile.data(), tex.empty() ? 0 : 1, obj.empty() ? 0 : 1, static_cast<int>(rootChunks.count),
                    static_cast<int>(texChunks.count), static_cast<int>(objChunks.count));
  if (rootChunks.count != kMapChunks) return false;

  // From here on the merge always succeeds, so the tile is built in `out` itself, reusing
  // what the caller's vector already holds.
  Out built;
  if (!Overlaps(out, root) && !Overlaps(out, tex) && !Overlaps(out, obj)) built.bytes.swap(out);
  built.bytes.clear();
  built.bytes.reserve(ExpectedSize(root, tex, obj));
  ByteWriter w(built.bytes);
  std::array<size_t, kListed> at{};
  w.BeginChunk(ReversedTag("MVER"));
  w.U32(kVersion);
  w.EndChunk();
  ZeroChunk(w, ReversedTag("MHDR"), tile_header::kSize);
  at[kMcin] = ZeroChunk(w, ReversedTag("MCIN"), kMapChunks * chunk_info::kSize);

  at[kMtex] = w.Size();
  const Textures textures = WriteTextures(texIndex, w, tile, resolver);
  WritePlacements(obj, objIndex, w, at, tile, resolver);

  if (const Chunk* mh2o = rootIndex.First(ReversedTag("MH2O"))) {
    std::vector<uint8_t> liquids(mh2o->payload.begin(), mh2o->payload.end());
    PatchLiquids(liquids);
    at[kMh2o] = w.WholeChunk(ReversedTag("MH2O"), liquids);
  }

  EncodedExtras extra;
  extra.chunks.reserve(kMapChunks);
  const MapChunkTable mapChunks = WriteMapChunks(rootChunks, texChunks, objChunks, built, extra);

  if (const Chunk* mfbo = rootIndex.First(ReversedTag("MFBO"))) at[kMfbo] = w.CopyOrEmpty(ReversedTag("MFBO"), mfbo);
  at[kMtxf] = w.Size();
  const TextureParameters parameters = WriteTextureFlags(texIndex, textures.count, w);
  FillTables(w, at, mapChunks);

  ExtraChunkSources sources;
  sources.names = &textures.names;
  sources.scales = &parameters.scales;
  sources.heightScales = &parameters.heightScales;
  sources.heightOffsets = &parameters.heightOffsets;
  sources.heightNames = &textures.heightNames;
  sources.encoded = &extra;
  AppendExtraChunks(built, tile, sources);

  out.swap(built.bytes);
  return true;
}

}  // namespace qvt::modern::adt
