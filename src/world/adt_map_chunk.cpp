#include "world/adt_map_chunk.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"
#include "world/adt_alpha.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteView;
using assets::common::ByteWriter;
using assets::common::Chunk;
using assets::common::ChunkWalker;
using assets::common::ReversedTag;

constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kNormalBytes = 448;   // 145 normals of 3 bytes and 13 bytes of padding
constexpr uint32_t kNormalSizeField = 435;
constexpr uint32_t kLayerBytes = 16;
constexpr uint32_t kLegacyLayers = 4;
constexpr uint32_t kMaxLayers = 8;
constexpr uint32_t kShadowBytes = 512;
constexpr uint32_t kSoundEmitterBytes = 28;
constexpr uint32_t kHasAlpha = 0x100;
constexpr uint32_t kCompressedAlpha = 0x200;
constexpr uint32_t kLayerFlagsKept = 0x5FF;
constexpr uint32_t kHighResHoles = 0x10000;
constexpr uint32_t kMergedFlag = 0x8000;

// The first sub-chunk of each tag a merged map chunk takes from its source.
struct SubChunks {
  const Chunk* Get(uint32_t tag) const {
    for (size_t i = 0; i < count; ++i) {
      if (found[i].tag == tag) return &found[i];
    }
    return nullptr;
  }
  Chunk found[8];
  size_t count = 0;
};

SubChunks FindSubChunks(ByteView bytes, std::initializer_list<uint32_t> tags) {
  SubChunks result;
  ChunkWalker walker(bytes);
  for (Chunk c; walker.Next(c) && result.count < tags.size();) {
    if (std::find(tags.begin(), tags.end(), c.tag) == tags.end() || result.Get(c.tag) != nullptr) continue;
    result.found[result.count++] = c;
  }
  return result;
}

uint32_t CopyChunk(Out& out, uint32_t tag, const Chunk* chunk, size_t start) {
  const size_t at = chunk != nullptr
                        ? out.chunk(tag, chunk->payload.data(), static_cast<uint32_t>(chunk->payload.size()))
                        : out.chunk(tag, nullptr, 0);
  return static_cast<uint32_t>(at - start);
}

// The bytes of layer i's alpha data in MCAL: up to the next layer's offset, or to the end of
// MCAL when there is no next layer or its offset does not lie after this one inside MCAL.
ByteView AlphaData(ByteView layers, uint32_t i, ByteView mcal) {
  ByteReader r(layers);
  const uint32_t entries = static_cast<uint32_t>(layers.size() / kLayerBytes);
  const uint64_t h = mcal.size();
  const uint64_t o = r.U32At(uint64_t{i} * kLayerBytes + 8);
  const uint64_t e = i + 1 < entries ? r.U32At(uint64_t{i + 1} * kLayerBytes + 8) : h;
  if (o > h) return {};
  const uint64_t length = (e <= o || e > h) ? h - o : e - o;
  return mcal.subspan(static_cast<size_t>(o), static_cast<size_t>(length));
}

void DecodeLayer(ByteView alpha, uint32_t flags, uint8_t* cells) {
  decodeAlphaStage(alpha.data(), static_cast<uint32_t>(alpha.size()), (flags & kCompressedAlpha) != 0, cells);
}

void CollectExtraLayers(uint32_t index, ByteView layers, const Chunk* mcal, const Chunk* mcsh, EncodedExtras& extra) {
  const uint32_t entries = static_cast<uint32_t>(layers.size() / kLayerBytes);
  if (extra.layers.capacity() == 0) extra.layers.reserve(256 * (kMaxLayers - kLegacyLayers));  // grows once
  RawExtraChunk& chunk = extra.chunks.emplace_back();
  chunk.index = index;
  chunk.firstLayer = static_cast<uint32_t>(extra.layers.size());
  if (mcsh != nullptr && mcsh->payload.size() >= kShadowBytes) chunk.shadow = mcsh->payload.subspan(0, kShadowBytes);
  ByteReader r(layers);
  const uint32_t end = std::min(std::max(entries, kLegacyLayers + 1), kMaxLayers);
  for (uint32_t i = kLegacyLayers; i < end; ++i) {
    const uint64_t at = uint64_t{i} * kLayerBytes;
    EncodedExtraLayer& layer = extra.layers.emplace_back();
    layer.textureIndex = r.U32At(at);
    const uint32_t flags = r.U32At(at + 4);
    layer.flags = flags & kLayerFlagsKept;
    layer.effectId = r.U32At(at + 12);
    if ((flags & kHasAlpha) != 0 && mcal != nullptr) {
      layer.hasAlpha = true;
      layer.compressed = (flags & kCompressedAlpha) != 0;
      layer.alpha = AlphaData(layers, i, mcal->payload);
    }
    ++chunk.layerCount;
  }
}

// Writes MCLY; returns the number of entries written. A layer with alpha gets the next
// 4096-byte slot of MCAL, even when the texture chunk holds no MCAL (then a map of zeros, as
// for an offset beyond MCAL): the legacy client reads a map whenever the flag is set.
uint32_t WriteLayers(Out& out, ByteView layers, uint32_t& alphaMaps) {
  const uint32_t n = std::min(static_cast<uint32_t>(layers.size() / kLayerBytes), kLegacyLayers);
  ByteWriter w(out.bytes);
  w.Tag(ReversedTag("MCLY"));
  w.U32(n * kLayerBytes);
  ByteReader r(layers);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = uint64_t{i} * kLayerBytes;
    const uint32_t flags = r.U32At(at + 4);
    uint32_t offset = 0;
    if ((flags & kHasAlpha) != 0) offset = kAlphaCells * alphaMaps++;
    w.U32(r.U32At(at));
    w.U32(flags & kLayerFlagsKept);
    w.U32(offset);
    w.U32(r.U32At(at + 12));
  }
  return n;
}

// Appends MCAL: the decoded maps of the layers WriteLayers gave a slot, in order.
void WriteAlphaMaps(Out& out, ByteView layers, const Chunk* mcal, uint32_t alphaMaps) {
  ByteWriter w(out.bytes);
  w.Tag(ReversedTag("MCAL"));
  w.U32(alphaMaps * kAlphaCells);
  // Each map is decoded into a buffer that stays in the first-level cache and appended from
  // there: growing the tile first would clear every map only to overwrite it.
  uint8_t cells[kAlphaCells];
  ByteReader r(layers);
  const uint32_t n = std::min(static_cast<uint32_t>(layers.size() / kLayerBytes), kLegacyLayers);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t flags = r.U32At(uint64_t{i} * kLayerBytes + 4);
    if ((flags & kHasAlpha) == 0) continue;
    const ByteView data = mcal != nullptr ? AlphaData(layers, i, mcal->payload) : ByteView{};
    DecodeLayer(data, flags, cells);
    w.Append(cells, kAlphaCells);
  }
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

}  // namespace

uint32_t WriteMapChunk(uint32_t index, const MapChunkSources& sources, Out& out,
                       EncodedExtras& extra) {
  const size_t start = out.bytes.size();
  ByteWriter w(out.bytes);
  w.Tag(ReversedTag("MCNK"));
  w.U32(0);

  // A root chunk shorter than its header: the header is padded with zeros and holds no
  // sub-chunks.
  const ByteView root = sources.root;
  const size_t headerBytes = std::min<size_t>(root.size(), kHeaderBytes);
  w.Append(root.data(), headerBytes);
  w.Zeros(kHeaderBytes - headerBytes);
  ByteReader header(ByteView(out.bytes.data() + start + 8, kHeaderBytes));
  const uint32_t rootFlags = header.U32At(0x00);
  const uint64_t highResHoles = (rootFlags & kHighResHoles) != 0 ? header.U64At(0x14) : 0;
  const uint16_t holes = highResHoles != 0 ? LowResolutionHoles(highResHoles) : header.U16At(0x3C);

  const ByteView rootSubs = root.size() > kHeaderBytes ? root.subspan(kHeaderBytes) : ByteView{};
  const SubChunks r = FindSubChunks(
      rootSubs, {ReversedTag("MCVT"), ReversedTag("MCCV"), ReversedTag("MCNR"), ReversedTag("MCSE")});
  const SubChunks t =
      sources.hasTex ? FindSubChunks(sources.tex, {ReversedTag("MCLY"), ReversedTag("MCSH"), ReversedTag("MCAL")})
                     : SubChunks{};
  const SubChunks o =
      sources.hasObj ? FindSubChunks(sources.obj, {ReversedTag("MCRD"), ReversedTag("MCRW")}) : SubChunks{};

  const uint32_t mcvtAt = CopyChunk(out, ReversedTag("MCVT"), r.Get(ReversedTag("MCVT")), start);
  uint32_t mccvAt = 0;
  if (const Chunk* mccv = r.Get(ReversedTag("MCCV"))) mccvAt = CopyChunk(out, ReversedTag("MCCV"), mccv, start);

  const uint32_t mcnrAt = static_cast<uint32_t>(out.bytes.size() - start);
  w.Tag(ReversedTag("MCNR"));
  w.U32(kNormalSizeField);
  const Chunk* mcnr = r.Get(ReversedTag("MCNR"));
  const size_t normals = mcnr != nullptr ? std::min<size_t>(mcnr->payload.size(), kNormalBytes) : 0;
  if (normals != 0) w.Append(mcnr->payload.data(), normals);
  w.Zeros(kNormalBytes - normals);

  uint32_t layerCount = 0;
  uint32_t alphaMaps = 0;
  uint32_t mclyAt = 0;
  const Chunk* mcal = t.Get(ReversedTag("MCAL"));
  const Chunk* mcsh = t.Get(ReversedTag("MCSH"));
  const Chunk* mcly = t.Get(ReversedTag("MCLY"));
  if (mcly != nullptr) {
    mclyAt = static_cast<uint32_t>(out.bytes.size() - start);
    layerCount = WriteLayers(out, mcly->payload, alphaMaps);
    if (mcly->payload.size() >= (kLegacyLayers + 1) * kLayerBytes) {
      CollectExtraLayers(index, mcly->payload, mcal, mcsh, extra);
    }
  }

  const Chunk* mcrd = o.Get(ReversedTag("MCRD"));
  const Chunk* mcrw = o.Get(ReversedTag("MCRW"));
  const uint32_t doodadRefs = mcrd != nullptr ? static_cast<uint32_t>(mcrd->payload.size()) : 0;
  const uint32_t objectRefs = mcrw != nullptr ? static_cast<uint32_t>(mcrw->payload.size()) : 0;
  const uint32_t mcrfAt = static_cast<uint32_t>(out.bytes.size() - start);
  w.Tag(ReversedTag("MCRF"));
  w.U32(doodadRefs + objectRefs);
  if (mcrd != nullptr) w.Append(mcrd->payload);
  if (mcrw != nullptr) w.Append(mcrw->payload);

  uint32_t mcshAt = 0;
  uint32_t shadowSize = 0;
  if (mcsh != nullptr) {
    mcshAt = CopyChunk(out, ReversedTag("MCSH"), mcsh, start);
    shadowSize = static_cast<uint32_t>(mcsh->payload.size()) + 8;
  }
  const uint32_t mcalAt = static_cast<uint32_t>(out.bytes.size() - start);
  WriteAlphaMaps(out, mcly != nullptr ? mcly->payload : ByteView{}, mcal, alphaMaps);
  uint32_t mcseAt = 0;
  uint32_t emitters = 0;
  if (const Chunk* mcse = r.Get(ReversedTag("MCSE"))) {
    mcseAt = CopyChunk(out, ReversedTag("MCSE"), mcse, start);
    emitters = static_cast<uint32_t>(mcse->payload.size() / kSoundEmitterBytes);
  }

  const size_t h = start + 8;
  w.PatchU32(h + 0x00, (rootFlags & 0xFFFF) | kMergedFlag);
  w.PatchU32(h + 0x04, index & 15);
  w.PatchU32(h + 0x08, index >> 4);
  w.PatchU32(h + 0x0C, layerCount);
  w.PatchU32(h + 0x10, doodadRefs / 4);
  w.PatchU32(h + 0x14, mcvtAt);
  w.PatchU32(h + 0x18, mcnrAt);
  w.PatchU32(h + 0x1C, mclyAt);
  w.PatchU32(h + 0x20, mcrfAt);
  w.PatchU32(h + 0x24, mcalAt);
  w.PatchU32(h + 0x28, alphaMaps * kAlphaCells + 8);
  w.PatchU32(h + 0x2C, mcshAt);
  w.PatchU32(h + 0x30, shadowSize);
  w.PatchU32(h + 0x38, objectRefs / 4);
  w.PatchU16(h + 0x3C, holes);
  w.PatchU32(h + 0x58, mcseAt);
  w.PatchU32(h + 0x5C, emitters);
  w.PatchU32(h + 0x60, 0);
  w.PatchU32(h + 0x64, 0);
  w.PatchU32(h + 0x74, mccvAt);
  w.PatchU32(h + 0x78, static_cast<uint32_t>(highResHoles));
  w.PatchU32(h + 0x7C, static_cast<uint32_t>(highResHoles >> 32));

  const uint32_t size = static_cast<uint32_t>(out.bytes.size() - start);
  w.PatchU32(start + 4, size - 8);
  return size;
}

}  // namespace qvt::modern::adt
