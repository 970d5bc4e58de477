#include "world/adt_map_chunk.h"

#include <algorithm>

#include "formats/adt_layout.h"
#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "formats/chunk_index.h"
#include "formats/chunk_reader.h"
#include "world/adt_alpha.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteView;
using assets::common::ByteWriter;
using assets::common::Chunk;
using assets::common::ChunkIndex;
using assets::common::ReversedTag;
namespace header = structure::adt::map_chunk;
namespace layer = structure::adt::layer;

constexpr uint32_t kNormalBytes = 448;  // 145 normals of 3 bytes and 13 bytes of padding
constexpr uint32_t kNormalSizeField = 435;
constexpr uint32_t kLegacyLayers = 4;
constexpr uint32_t kMaxLayers = 8;
constexpr uint32_t kShadowBytes = 512;

// The merged chunk takes the first sub-chunk of each tag. A root chunk shorter than its
// header holds no sub-chunks.
void WalkSources(const MapChunkSources& sources, MapChunkWalks& walks) {
  walks.root.Walk(sources.root.size() > header::kSize ? sources.root.subspan(header::kSize) : ByteView{});
  walks.tex.Walk(sources.hasTex ? sources.tex : ByteView{});
  walks.obj.Walk(sources.hasObj ? sources.obj : ByteView{});
}

// The root header's fields the rewritten header derives from.
struct RootHeader {
  uint32_t flags = 0;
  uint64_t highResHoles = 0;
  uint16_t holes = 0;
};

// Where each sub-chunk went (offsets from the MCNK tag, 0 for one not written) and the
// counts the header records.
struct Written {
  uint32_t heights = 0;
  uint32_t colours = 0;
  uint32_t normals = 0;
  uint32_t layers = 0;
  uint32_t refs = 0;
  uint32_t shadow = 0;
  uint32_t alpha = 0;
  uint32_t emitters = 0;
  uint32_t layerCount = 0;
  uint32_t alphaMaps = 0;
  uint32_t doodadRefs = 0;  // bytes
  uint32_t objectRefs = 0;  // bytes
  uint32_t shadowSize = 0;
  uint32_t emitterCount = 0;
};

uint32_t OffsetFrom(const ByteWriter& w, size_t start) { return static_cast<uint32_t>(w.Size() - start); }

// The bytes of layer i's alpha data in MCAL: up to the next layer's offset, or to the end of
// MCAL when there is no next layer or its offset does not lie after this one inside MCAL.
ByteView AlphaData(ByteView layers, uint32_t i, ByteView mcal) {
  ByteReader r(layers);
  const uint32_t entries = static_cast<uint32_t>(layers.size() / layer::kSize);
  const uint64_t h = mcal.size();
  const uint64_t o = r.U32At(uint64_t{i} * layer::kSize + layer::kAlphaOffset);
  const uint64_t e = i + 1 < entries ? r.U32At(uint64_t{i + 1} * layer::kSize + layer::kAlphaOffset) : h;
  if (o > h) return {};
  const uint64_t length = (e <= o || e > h) ? h - o : e - o;
  return mcal.subspan(static_cast<size_t>(o), static_cast<size_t>(length));
}

void DecodeLayer(ByteView alpha, uint32_t flags, uint8_t* cells) {
  const bool compressed = (flags & layer::kFlagCompressedAlpha) != 0;
  decodeAlphaStage(alpha.data(), static_cast<uint32_t>(alpha.size()), compressed, cells);
}

void CollectExtraLayers(uint32_t index, ByteView layers, const Chunk* mcal, const Chunk* mcsh, EncodedExtras& extra) {
  const uint32_t entries = static_cast<uint32_t>(layers.size() / layer::kSize);
  if (extra.layers.capacity() == 0) extra.layers.reserve(256 * (kMaxLayers - kLegacyLayers));  // grows once
  RawExtraChunk& chunk = extra.chunks.emplace_back();
  chunk.index = index;
  chunk.firstLayer = static_cast<uint32_t>(extra.layers.size());
  if (mcsh != nullptr && mcsh->payload.size() >= kShadowBytes) chunk.shadow = mcsh->payload.subspan(0, kShadowBytes);
  ByteReader r(layers);
  const uint32_t end = std::min(std::max(entries, kLegacyLayers + 1), kMaxLayers);
  for (uint32_t i = kLegacyLayers; i < end; ++i) {
    const uint64_t at = uint64_t{i} * layer::kSize;
    EncodedExtraLayer& entry = extra.layers.emplace_back();
    entry.textureIndex = r.U32At(at + layer::kTextureIndex);
    const uint32_t flags = r.U32At(at + layer::kFlags);
    entry.flags = flags & layer::kLegacyFlags;
    entry.effectId = r.U32At(at + layer::kEffectId);
    if ((flags & layer::kFlagHasAlpha) != 0 && mcal != nullptr) {
      entry.hasAlpha = true;
      entry.compressed = (flags & layer::kFlagCompressedAlpha) != 0;
      entry.alpha = AlphaData(layers, i, mcal->payload);
    }
    ++chunk.layerCount;
  }
}

// Writes MCLY; returns the number of entries written. A layer with alpha gets the next
// 4096-byte slot of MCAL, even when the texture chunk holds no MCAL (then a map of zeros, as
// for an offset beyond MCAL): the legacy client reads a map whenever the flag is set.
uint32_t WriteLayerEntries(ByteWriter& w, ByteView layers, uint32_t& alphaMaps) {
  const uint32_t n = std::min(static_cast<uint32_t>(layers.size() / layer::kSize), kLegacyLayers);
  w.BeginChunk(ReversedTag("MCLY"));
  ByteReader r(layers);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = uint64_t{i} * layer::kSize;
    const uint32_t flags = r.U32At(at + layer::kFlags);
    uint32_t offset = 0;
    if ((flags & layer::kFlagHasAlpha) != 0) offset = kAlphaCells * alphaMaps++;
    w.U32(r.U32At(at + layer::kTextureIndex));
    w.U32(flags & layer::kLegacyFlags);
    w.U32(offset);
    w.U32(r.U32At(at + layer::kEffectId));
  }
  w.EndChunk();
  return n;
}

// Appends MCAL: the decoded maps of the layers WriteLayerEntries gave a slot, in order.
void WriteAlphaMaps(ByteWriter& w, ByteView layers, const Chunk* mcal) {
  w.BeginChunk(ReversedTag("MCAL"));
  // Each map is decoded into a buffer that stays in the first-level cache and appended from
  // there: growing the tile first would clear every map only to overwrite it.
  uint8_t cells[kAlphaCells];
  ByteReader r(layers);
  const uint32_t n = std::min(static_cast<uint32_t>(layers.size() / layer::kSize), kLegacyLayers);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t flags = r.U32At(uint64_t{i} * layer::kSize + layer::kFlags);
    if ((flags & layer::kFlagHasAlpha) == 0) continue;
    const ByteView data = mcal != nullptr ? AlphaData(layers, i, mcal->payload) : ByteView{};
    DecodeLayer(data, flags, cells);
    w.Append(cells, kAlphaCells);
  }
  w.EndChunk();
}

// The low-resolution hole map: each of its 4 x 4 bits is the OR of a 2 x 2 block of the
// 8 x 8 high-resolution mask (bit index = row * 8 + column).
uint16_t LowResolutionHoles(uint64_t mask) {
  uint16_t holes = 0;
  for (uint32_t bit = 0; bit < 64; ++bit) {
    if (((mask >> bit) & 1u) == 0) continue;
    const uint32_t row = bit / 8;
    const uint32_t column = bit % 8;
    holes = static_cast<uint16_t>(holes | 1u << ((row / 2) * 4 + column / 2));
  }
  return holes;
}


// The MCNK tag, then the root's header (padded with zeros when the root chunk is shorter)
// for PatchHeader to rewrite; returns what the root header says.
RootHeader CopyRootHeader(ByteWriter& w, ByteView root) {
  const size_t at = w.Size();
  const size_t headerBytes = std::min<size_t>(root.size(), header::kSize);
  w.Append(root.data(), headerBytes);
  w.Zeros(header::kSize - headerBytes);
  ByteReader r(ByteView(w.Out().data() + at, header::kSize));
  RootHeader h;
  h.flags = r.U32At(header::kFlags);
  h.highResHoles = (h.flags & header::kFlagHighResHoles) != 0 ? r.U64At(header::kModernHighResHoles) : 0;
  h.holes = h.highResHoles != 0 ? LowResolutionHoles(h.highResHoles) : r.U16At(header::kHoles);
  return h;
}

// MCVT (empty without one), MCCV when the root has one, and MCNR, always 448 data bytes.
void WriteTerrain(ByteWriter& w, size_t start, const ChunkIndex& root, Written& written) {
  written.heights = OffsetFrom(w, start);
  w.CopyOrEmpty(ReversedTag("MCVT"), root.First(ReversedTag("MCVT")));
  if (const Chunk* mccv = root.First(ReversedTag("MCCV"))) {
    written.colours = OffsetFrom(w, start);
    w.CopyOrEmpty(ReversedTag("MCCV"), mccv);
  }

  written.normals = OffsetFrom(w, start);
  const size_t at = w.BeginChunk(ReversedTag("MCNR"));
  const Chunk* mcnr = root.First(ReversedTag("MCNR"));
  const size_t normals = mcnr != nullptr ? std::min<size_t>(mcnr->payload.size(), kNormalBytes) : 0;
  if (normals != 0) w.Append(mcnr->payload.data(), normals);
  w.Zeros(kNormalBytes - normals);
  w.EndChunk();
  // The legacy size field counts the normals, not the padding the client reads after them.
  w.PatchU32(at + 4, kNormalSizeField);
}

// MCLY when the texture chunk has one; layers five to eight go to `extra`.
void WriteLayers(uint32_t index, ByteWriter& w, size_t start, const ChunkIndex& tex, Written& written,
                 EncodedExtras& extra) {
  const Chunk* mcly = tex.First(ReversedTag("MCLY"));
  if (mcly == nullptr) return;
  written.layers = OffsetFrom(w, start);
  written.layerCount = WriteLayerEntries(w, mcly->payload, written.alphaMaps);
  if (mcly->payload.size() >= (kLegacyLayers + 1) * layer::kSize) {
    CollectExtraLayers(index, mcly->payload, tex.First(ReversedTag("MCAL")), tex.First(ReversedTag("MCSH")), extra);
  }
}

// MCRF, always: the object chunk's doodad references, then its world-object references.
void WriteReferences(ByteWriter& w, size_t start, const ChunkIndex& obj, Written& written) {
  const Chunk* mcrd = obj.First(ReversedTag("MCRD"));
  const Chunk* mcrw = obj.First(ReversedTag("MCRW"));
  written.doodadRefs = mcrd != nullptr ? static_cast<uint32_t>(mcrd->payload.size()) : 0;
  written.objectRefs = mcrw != nullptr ? static_cast<uint32_t>(mcrw->payload.size()) : 0;
  written.refs = OffsetFrom(w, start);
  w.BeginChunk(ReversedTag("MCRF"));
  if (mcrd != nullptr) w.Append(mcrd->payload);
  if (mcrw != nullptr) w.Append(mcrw->payload);
  w.EndChunk();
}

// MCSH when the texture chunk has one, then MCAL, always.
void WriteShadowAndAlpha(ByteWriter& w, size_t start, const ChunkIndex& tex, Written& written) {
  if (const Chunk* mcsh = tex.First(ReversedTag("MCSH"))) {
    written.shadow = OffsetFrom(w, start);
    w.CopyOrEmpty(ReversedTag("MCSH"), mcsh);
    written.shadowSize = static_cast<uint32_t>(mcsh->payload.size()) + 8;
  }
  written.alpha = OffsetFrom(w, start);
  const Chunk* mcly = tex.First(ReversedTag("MCLY"));
  WriteAlphaMaps(w, mcly != nullptr ? mcly->payload : ByteView{}, tex.First(ReversedTag("MCAL")));
}

// MCSE when the root has one.
void WriteSoundEmitters(ByteWriter& w, size_t start, const ChunkIndex& root, Written& written) {
  const Chunk* mcse = root.First(ReversedTag("MCSE"));
  if (mcse == nullptr) return;
  written.emitters = OffsetFrom(w, start);
  w.CopyOrEmpty(ReversedTag("MCSE"), mcse);
  written.emitterCount = static_cast<uint32_t>(mcse->payload.size() / structure::adt::sound_emitter::kSize);
}

// Rewrites the copied root header for the legacy client; the fields not named stay as the
// root had them.
void PatchHeader(ByteWriter& w, size_t start, uint32_t index, const RootHeader& root, const Written& written) {
  const size_t h = start + 8;
  w.PatchU32(h + header::kFlags, (root.flags & header::kLegacyFlags) | header::kFlagMerged);
  w.PatchU32(h + header::kIndexX, index & 15);
  w.PatchU32(h + header::kIndexY, index >> 4);
  w.PatchU32(h + header::kLayerCount, written.layerCount);
  w.PatchU32(h + header::kDoodadRefCount, written.doodadRefs / 4);
  w.PatchU32(h + header::kHeightsOffset, written.heights);
  w.PatchU32(h + header::kNormalsOffset, written.normals);
  w.PatchU32(h + header::kLayersOffset, written.layers);
  w.PatchU32(h + header::kRefsOffset, written.refs);
  w.PatchU32(h + header::kAlphaOffset, written.alpha);
  w.PatchU32(h + header::kAlphaSize, written.alphaMaps * kAlphaCells + 8);
  w.PatchU32(h + header::kShadowOffset, written.shadow);
  w.PatchU32(h + header::kShadowSize, written.shadowSize);
  w.PatchU32(h + header::kObjectRefCount, written.objectRefs / 4);
  w.PatchU16(h + header::kHoles, root.holes);
  w.PatchU32(h + header::kSoundEmittersOffset, written.emitters);
  w.PatchU32(h + header::kSoundEmitterCount, written.emitterCount);
  w.PatchU32(h + header::kLiquidOffset, 0);
  w.PatchU32(h + header::kLiquidSize, 0);
  w.PatchU32(h + header::kColoursOffset, written.colours);
  w.PatchU32(h + header::kHighResHoles, static_cast<uint32_t>(root.highResHoles));
  w.PatchU32(h + header::kHighResHoles + 4, static_cast<uint32_t>(root.highResHoles >> 32));
}

}  // namespace

uint32_t WriteMapChunk(uint32_t index, const MapChunkSources& sources, MapChunkWalks& walks, Out& out,
                       EncodedExtras& extra) {
  ByteWriter w(out.bytes);
  const size_t start = w.BeginChunk(ReversedTag("MCNK"));
  const RootHeader root = CopyRootHeader(w, sources.root);
  WalkSources(sources, walks);
  Written written;
  WriteTerrain(w, start, walks.root, written);
  WriteLayers(index, w, start, walks.tex, written, extra);
  WriteReferences(w, start, walks.obj, written);
  WriteShadowAndAlpha(w, start, walks.tex, written);
  WriteSoundEmitters(w, start, walks.root, written);
  PatchHeader(w, start, index, root, written);
  return w.EndChunk() + 8;
}

}  // namespace qvt::modern::adt
