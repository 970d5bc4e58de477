#include "world/adt_merge.h"

#include <array>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/shown_name.h"
#include "formats/ascii.h"
#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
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
using assets::common::ChunkWalker;
using assets::common::FirstChunk;
using assets::common::Overlaps;
using assets::common::ReversedTag;

constexpr size_t kMapChunks = 256;
constexpr uint32_t kVersion = 18;
constexpr size_t kMhdrData = 20;  // MHDR offsets count from its data
constexpr size_t kMcinData = 92;
constexpr uint32_t kMhdrBytes = 64;
constexpr uint32_t kMcinBytes = kMapChunks * 16;

// The data of the first (at most 256) MCNK chunks of a file, in file order.
struct MapChunkList {
  std::array<ByteView, kMapChunks> data;
  size_t count = 0;
};

MapChunkList FindMapChunks(ByteView file) {
  MapChunkList list;
  ChunkWalker walker(file);
  for (Chunk c; list.count < kMapChunks && walker.Next(c);) {
    if (c.tag == ReversedTag("MCNK")) list.data[list.count++] = c.payload;
  }
  return list;
}

bool Find(ByteView file, uint32_t tag, Chunk& chunk) { return FirstChunk(file, tag, chunk); }

struct Textures {
  std::vector<std::string> names;        // lower case, texture order
  std::vector<std::string> heightNames;  // from MHID, lower case; empty without it
  uint32_t count = 0;
};

// MTEX: copied from the texture file, or built from its MDID FileDataIDs, or empty.
Textures WriteTextures(ByteView tex, Out& out, std::string_view tile, const ResolveCtx& resolver) {
  Textures t;
  Chunk mtex;
  Chunk mdid;
  if (Find(tex, ReversedTag("MTEX"), mtex) && !mtex.payload.empty()) {
    out.chunk(ReversedTag("MTEX"), mtex.payload.data(), static_cast<uint32_t>(mtex.payload.size()));
    const std::string_view data(reinterpret_cast<const char*>(mtex.payload.data()), mtex.payload.size());
    for (size_t at = 0; at < data.size();) {
      const size_t end = std::min(data.find('\0', at), data.size());
      if (end < data.size()) ++t.count;
      t.names.push_back(assets::common::LoweredGamePath(data.substr(at, end - at)));
      at = end + 1;
    }
    return t;
  }
  if (Find(tex, ReversedTag("MDID"), mdid) && mdid.payload.size() >= 4) {
    t.count = static_cast<uint32_t>(mdid.payload.size() / 4);
    ByteReader ids(mdid.payload);
    std::vector<uint8_t> data;
    ByteWriter w(data);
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
    out.chunk(ReversedTag("MTEX"), data.data(), static_cast<uint32_t>(data.size()));
    core::log::Printf("adt: %.*s MDID->MTEX %u textures (resolved=%u fallback=%u)", core::log::ShownLength(tile), tile.data(),
                      t.count, resolved, t.count - resolved);
    Chunk mhid;
    if (Find(tex, ReversedTag("MHID"), mhid)) {
      ByteReader heights(mhid.payload);
      t.heightNames.reserve(t.count);
      for (uint32_t i = 0; i < t.count; ++i) {
        const bool present = heights.Has(uint64_t{i} * 4, 4);
        if (present && resolver.Resolve(heights.U32At(uint64_t{i} * 4), path)) {
          t.heightNames.push_back(assets::common::LoweredGamePath(path));
        } else {
          t.heightNames.emplace_back();
        }
      }
    }
    return t;
  }
  out.chunk(ReversedTag("MTEX"), nullptr, 0);
  return t;
}

void CopyMasked(Out& out, uint32_t tag, ByteView obj, uint32_t stride, uint32_t flagsOffset, uint16_t mask) {
  Chunk c;
  if (!Find(obj, tag, c)) {
    out.chunk(tag, nullptr, 0);
    return;
  }
  const size_t at = out.chunk(tag, c.payload.data(), static_cast<uint32_t>(c.payload.size())) + 8;
  ByteWriter w(out.bytes);
  ByteReader r(c.payload);
  for (uint64_t e = 0; e + stride <= c.payload.size(); e += stride) {
    w.PatchU16(at + e + flagsOffset, r.U16At(e + flagsOffset) & mask);
  }
}

void CopyOrEmpty(Out& out, uint32_t tag, ByteView file) {
  Chunk c;
  if (Find(file, tag, c)) {
    out.chunk(tag, c.payload.data(), static_cast<uint32_t>(c.payload.size()));
  } else {
    out.chunk(tag, nullptr, 0);
  }
}

// Chunk offsets the MHDR points at, in its order; 0 for an absent chunk.
enum Listed { kMcin, kMtex, kMmdx, kMmid, kMwmo, kMwid, kMddf, kModf, kMfbo, kMh2o, kMtxf, kListed };

void WritePlacements(ByteView obj, Out& out, std::array<size_t, kListed>& at, std::string_view tile,
                     const ResolveCtx& resolver) {
  Chunk c;
  const bool legacyNames =
      obj.size() >= 8 && (Find(obj, ReversedTag("MMDX"), c) || Find(obj, ReversedTag("MWMO"), c));
  if (legacyNames) {
    at[kMmdx] = out.bytes.size();
    CopyOrEmpty(out, ReversedTag("MMDX"), obj);
    at[kMmid] = out.bytes.size();
    CopyOrEmpty(out, ReversedTag("MMID"), obj);
    at[kMwmo] = out.bytes.size();
    CopyOrEmpty(out, ReversedTag("MWMO"), obj);
    at[kMwid] = out.bytes.size();
    CopyOrEmpty(out, ReversedTag("MWID"), obj);
    at[kMddf] = out.bytes.size();
    CopyMasked(out, ReversedTag("MDDF"), obj, 36, 34, 0x0007);
    at[kModf] = out.bytes.size();
    CopyMasked(out, ReversedTag("MODF"), obj, 64, 56, 0xFFF3);
    return;
  }
  PlacementRebuild doodads;
  PlacementRebuild objects;
  if (Find(obj, ReversedTag("MDDF"), c)) {
    doodads = rebuildFdidPlacements(c.payload.data(), static_cast<uint32_t>(c.payload.size()), 36, 34, 0x0007,
                                    "missing.m2", resolver);
  }
  if (Find(obj, ReversedTag("MODF"), c)) {
    objects = rebuildFdidPlacements(c.payload.data(), static_cast<uint32_t>(c.payload.size()), 64, 56, 0xFFF3,
                                    "missing.wmo", resolver);
  }
  const auto put = [&out](uint32_t tag, const std::vector<uint8_t>& data) {
    return out.chunk(tag, data.data(), static_cast<uint32_t>(data.size()));
  };
  at[kMmdx] = put(ReversedTag("MMDX"), doodads.names);
  at[kMmid] = put(ReversedTag("MMID"), doodads.offsets);
  at[kMwmo] = put(ReversedTag("MWMO"), objects.names);
  at[kMwid] = put(ReversedTag("MWID"), objects.offsets);
  at[kMddf] = put(ReversedTag("MDDF"), doodads.entries);
  at[kModf] = put(ReversedTag("MODF"), objects.entries);
  core::log::Printf("adt: %.*s FDID placements doodads=%u(miss %u) wmo=%u(miss %u)", core::log::ShownLength(tile), tile.data(),
                    doodads.resolved, doodads.missing, objects.resolved, objects.missing);
}

struct TextureParameters {
  std::vector<uint8_t> scales;
  std::vector<float> heightScales;
  std::vector<float> heightOffsets;
};

// MTXF from the texture file's MTXP (modern) or MTXF (legacy), or T zero words.
TextureParameters WriteTextureFlags(ByteView tex, uint32_t textures, Out& out) {
  TextureParameters p;
  Chunk c;
  ByteWriter w(out.bytes);
  const bool modern = Find(tex, ReversedTag("MTXP"), c);
  if (modern || Find(tex, ReversedTag("MTXF"), c)) {
    const uint32_t stride = modern ? 16 : 4;
    const auto n = static_cast<uint32_t>(c.payload.size() / stride);
    ByteReader r(c.payload);
    w.Tag(ReversedTag("MTXF"));
    w.U32(n * 4);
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
    return p;
  }
  out.chunk(ReversedTag("MTXF"), nullptr, textures * 4);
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

}  // namespace

bool MergeSplitAdt(std::span<const uint8_t> root, std::span<const uint8_t> tex, std::span<const uint8_t> obj,
                   std::vector<uint8_t>& out, std::string_view tile, const ResolveCtx& resolver) {
  if (tex.empty() && obj.empty()) return false;
  const MapChunkList rootChunks = FindMapChunks(root);
  const MapChunkList texChunks = FindMapChunks(tex);
  const MapChunkList objChunks = FindMapChunks(obj);
  core::log::Printf("adt: merge %.*s hasTex=%d hasObj=%d rootMcnk=%d tex=%d obj=%d", core::log::ShownLength(tile), tile.data(),
                    tex.empty() ? 0 : 1, obj.empty() ? 0 : 1, static_cast<int>(rootChunks.count),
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
  built.chunk(ReversedTag("MVER"), nullptr, 4);
  w.PatchU32(8, kVersion);
  built.chunk(ReversedTag("MHDR"), nullptr, kMhdrBytes);
  at[kMcin] = built.chunk(ReversedTag("MCIN"), nullptr, kMcinBytes);

  at[kMtex] = built.bytes.size();
  const Textures textures = WriteTextures(tex, built, tile, resolver);
  WritePlacements(obj, built, at, tile, resolver);

  Chunk mh2o;
  if (Find(root, ReversedTag("MH2O"), mh2o)) {
    std::vector<uint8_t> liquids(mh2o.payload.begin(), mh2o.payload.end());
    PatchLiquids(liquids);
    at[kMh2o] = built.chunk(ReversedTag("MH2O"), liquids.data(), static_cast<uint32_t>(liquids.size()));
  }

  std::array<std::pair<uint32_t, uint32_t>, kMapChunks> mapChunks{};
  EncodedExtras extra;
  extra.chunks.reserve(kMapChunks);
  for (uint32_t m = 0; m < kMapChunks; ++m) {
    MapChunkSources sources;
    sources.root = rootChunks.data[m];
    sources.hasTex = m < texChunks.count;
    sources.hasObj = m < objChunks.count;
    if (sources.hasTex) sources.tex = texChunks.data[m];
    if (sources.hasObj) sources.obj = objChunks.data[m];
    const auto start = static_cast<uint32_t>(built.bytes.size());
    mapChunks[m] = {start, WriteMapChunk(m, sources, built, extra)};
  }

  Chunk mfbo;
  if (Find(root, ReversedTag("MFBO"), mfbo)) {
    at[kMfbo] = built.chunk(ReversedTag("MFBO"), mfbo.payload.data(), static_cast<uint32_t>(mfbo.payload.size()));
  }
  at[kMtxf] = built.bytes.size();
  const TextureParameters parameters = WriteTextureFlags(tex, textures.count, built);

  w.PatchU32(kMhdrData, at[kMfbo] != 0 ? 1 : 0);
  for (size_t i = 0; i < kListed; ++i) {
    w.PatchU32(kMhdrData + 4 + 4 * i, at[i] != 0 ? static_cast<uint32_t>(at[i] - kMhdrData) : 0);
  }
  for (size_t m = 0; m < kMapChunks; ++m) {
    w.PatchU32(kMcinData + 16 * m, mapChunks[m].first);
    w.PatchU32(kMcinData + 16 * m + 4, mapChunks[m].second);
  }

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
