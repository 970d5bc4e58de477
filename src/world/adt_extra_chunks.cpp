/*
 * Writes the extra terrain-texture chunks: ATSC (per-texture scales), ATHB (height-blend rows) and
 * ATL2 (extra alpha layers at 4 bits per cell). The Serialize functions clear a vector and write a
 * bare payload. AppendExtraChunks appends tagged chunks to a terrain Out, building its rows from
 * per-texture vectors indexed like the names list, and leaves out any chunk that has no rows.
 * Layer alpha comes either from modern encoded data, which is decoded to 4096 cells and repacked,
 * or from already-packed raw bytes; encoded data takes precedence.
 */
#include "world/adt_extra_chunks.h"

#include <algorithm>

#include "core/log.h"
#include "core/shown_name.h"
#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"
#include "world/adt_alpha.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteWriter;
using assets::common::ReversedTag;

constexpr size_t kMaxNameBytes = 255;
constexpr size_t kShadowBytes = 512;

// One length byte, then the bytes, with no terminator. A name longer than 255 bytes is cut to its
// first 255.
void Name(ByteWriter& w, const std::string& name) {
  const size_t length = name.size() < kMaxNameBytes ? name.size() : kMaxNameBytes;
  w.U8(static_cast<uint8_t>(length));
  w.Append(name.data(), length);
}

// Returns null both for a missing list and for one shorter than `i`, so each per-texture vector
// may be shorter than the names list.
template <typename T>
const T* At(const std::vector<T>* list, size_t i) {
  return list != nullptr && i < list->size() ? &(*list)[i] : nullptr;
}

void WriteTexScales(const std::vector<TexScaleEntry>& rows, ByteWriter& w) {
  w.U32(static_cast<uint32_t>(rows.size()));
  for (const TexScaleEntry& row : rows) {
    w.U8(row.scale);
    Name(w, row.name);
  }
}

void WriteTexHeights(const std::vector<TexHeightEntry>& rows, ByteWriter& w) {
  w.U32(static_cast<uint32_t>(rows.size()));
  for (const TexHeightEntry& row : rows) {
    w.F32(row.heightScale);
    w.F32(row.heightOffset);
    Name(w, row.name);
    Name(w, row.heightName);
  }
}

// The header is index (16 bits), layer count and shadow flag (8 bits each). A shadow shorter than
// 512 bytes is left out with the flag set to 0; from a longer one, only the first 512 bytes are
// written.
void WriteChunkHeader(ByteWriter& w, uint16_t index, size_t layers, std::span<const uint8_t> shadow) {
  const bool hasShadow = shadow.size() >= kShadowBytes;
  w.U16(index);
  w.U8(static_cast<uint8_t>(layers));
  w.U8(hasShadow ? 1 : 0);
  if (hasShadow) w.Append(shadow.data(), kShadowBytes);
}

// The alpha is always written as exactly 2048 bytes: longer input is cut off and shorter input is
// padded with zeros, so every layer row has a fixed-size alpha part.
void WriteLayer(ByteWriter& w, const std::string& name, uint32_t flags, uint32_t effectId, const uint8_t* alpha,
                size_t alphaBytes) {
  Name(w, name);
  w.U32(flags);
  w.U32(effectId);
  const size_t kept = alphaBytes < kPackedAlphaBytes ? alphaBytes : kPackedAlphaBytes;
  w.Append(alpha, kept);
  w.Zeros(kPackedAlphaBytes - kept);
}

// The largest layer row: a length byte, a 255-byte name, flags and effect id, and the packed
// alpha. Reserves use it as an upper bound.
constexpr size_t kMostLayerBytes = 1 + kMaxNameBytes + 8 + kPackedAlphaBytes;

// Not inlined into SerializeExtraLayers: after its clear() GCC 12 reports the appends to the
// emptied vector as overflows (a false warning).
__attribute__((noinline)) void WriteExtraLayers(const std::vector<ExtraLayerChunk>& chunks, ByteWriter& w) {
  // 4 bytes for the chunk count, then each chunk's 4-byte header plus a possible 512-byte shadow.
  size_t expected = 4;
  for (const ExtraLayerChunk& chunk : chunks) expected += 4 + kShadowBytes + chunk.layers.size() * kMostLayerBytes;
  w.Reserve(expected);
  w.U32(static_cast<uint32_t>(chunks.size()));
  for (const ExtraLayerChunk& chunk : chunks) {
    WriteChunkHeader(w, chunk.index, chunk.layers.size(), chunk.shadow);
    for (const ExtraLayer& layer : chunk.layers) {
      WriteLayer(w, layer.name, layer.flags, layer.effectId, layer.alpha.data(), layer.alpha.size());
    }
  }
}

// A layer is written only when its texture index falls within `names` and that name is not empty.
template <typename Layer>
bool Usable(const Layer& layer, const std::vector<std::string>& names) {
  return layer.textureIndex < names.size() && !names[layer.textureIndex].empty();
}

// Raw alpha is appended unchanged, at whatever length it is stored.
void AppendPackedAlpha(ByteWriter& w, const RawExtraLayer& layer) { w.Append(layer.alpha.data(), layer.alpha.size()); }

void AppendPackedAlpha(ByteWriter& w, const EncodedExtraLayer& layer) {
  // A layer without alpha gets every nibble set to 15, the highest 4-bit weight.
  if (!layer.hasAlpha) {
    w.Fill(kPackedAlphaBytes, 0xFF);
    return;
  }
  uint8_t cells[kAlphaCells];
  uint8_t packed[kPackedAlphaBytes];
  decodeAlphaStage(layer.alpha.data(), static_cast<uint32_t>(layer.alpha.size()), layer.compressed, cells);
  PackAlpha4(cells, packed);
  w.Append(packed, kPackedAlphaBytes);
}

// ATL2: the ExtraLayerChunk rows SerializeExtraLayers writes, written here straight from the
// collected layers, without a copy of their alpha. Layers whose texture has no name are
// dropped, and so are chunks left without layers.
template <typename Layer>
void WriteLayerRows(ByteWriter& w, std::string_view tile, const std::vector<std::string>& names,
                    const std::vector<RawExtraChunk>& chunkList, const std::vector<Layer>& layerList) {
  // Clamps the chunk's layer range to the list. Example: with 5 layers, firstLayer 3 and
  // layerCount 4, the span holds layers 3 and 4; with firstLayer 9 it is empty.
  const auto layersOf = [&layerList](const RawExtraChunk& chunk) {
    const size_t first = std::min<size_t>(chunk.firstLayer, layerList.size());
    const size_t count = std::min<size_t>(chunk.layerCount, layerList.size() - first);
    return std::span<const Layer>(layerList.data() + first, count);
  };
  uint32_t chunks = 0;
  uint32_t layers = 0;
  // The counts must come before the rows, so a first pass counts them; the second pass applies the
  // same Usable test so that the written rows match the counts.
  for (const RawExtraChunk& chunk : chunkList) {
    uint32_t usable = 0;
    for (const Layer& layer : layersOf(chunk)) usable += Usable(layer, names) ? 1 : 0;
    chunks += usable != 0 ? 1 : 0;
    layers += usable;
  }
  // No usable layer anywhere means no ATL2 chunk at all.
  if (chunks == 0) return;
  w.BeginChunk(ReversedTag("ATL2"));
  w.Reserve(4 + chunks * (4 + kShadowBytes) + layers * kMostLayerBytes);
  w.U32(chunks);
  for (const RawExtraChunk& chunk : chunkList) {
    size_t usable = 0;
    for (const Layer& layer : layersOf(chunk)) usable += Usable(layer, names) ? 1 : 0;
    if (usable == 0) continue;
    WriteChunkHeader(w, static_cast<uint16_t>(chunk.index), usable, chunk.shadow);
    for (const Layer& layer : layersOf(chunk)) {
      if (!Usable(layer, names)) continue;
      Name(w, names[layer.textureIndex]);
      w.U32(layer.flags);
      w.U32(layer.effectId);
      AppendPackedAlpha(w, layer);
    }
  }
  w.EndChunk();
  core::log::Printf("adt: %.*s ATL2 %u chunks, %u extra layers", core::log::ShownLength(tile), tile.data(), chunks,
                    layers);
}

}  // namespace

// Each Serialize function replaces `out` with the bare payload, without a chunk tag.
void SerializeTexScales(const std::vector<TexScaleEntry>& rows, std::vector<uint8_t>& out) {
  out.clear();
  ByteWriter w(out);
  WriteTexScales(rows, w);
}

void SerializeTexHeights(const std::vector<TexHeightEntry>& rows, std::vector<uint8_t>& out) {
  out.clear();
  ByteWriter w(out);
  WriteTexHeights(rows, w);
}

void SerializeExtraLayers(const std::vector<ExtraLayerChunk>& chunks, std::vector<uint8_t>& out) {
  out.clear();
  ByteWriter w(out);
  WriteExtraLayers(chunks, w);
}

void AppendExtraChunks(Out& out, std::string_view tile, const ExtraChunkSources& sources) {
  static const std::vector<std::string> kNoNames;
  // With no names, every loop below runs zero times and no layer is usable, so nothing is
  // appended.
  const std::vector<std::string>& names = sources.names != nullptr ? *sources.names : kNoNames;
  const size_t n = names.size();
  ByteWriter w(out.bytes);

  std::vector<TexScaleEntry> scaled;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* scale = At(sources.scales, i);
    // A scale of 0, or a missing one, gives no row.
    if (scale != nullptr && *scale != 0) scaled.push_back({*scale, names[i]});
  }
  if (!scaled.empty()) {
    w.BeginChunk(ReversedTag("ATSC"));
    WriteTexScales(scaled, w);
    w.EndChunk();
    core::log::Printf("adt: %.*s ATSC %u scaled textures", core::log::ShownLength(tile), tile.data(),
                      static_cast<unsigned>(scaled.size()));
  }

  std::vector<TexHeightEntry> blended;
  for (size_t i = 0; i < n; ++i) {
    const float* hs = At(sources.heightScales, i);
    const float* ho = At(sources.heightOffsets, i);
    const std::string* hn = At(sources.heightNames, i);
    // Missing entries default to height scale 0, height offset 1 and an empty height name, so a
    // texture with no height data gets no row.
    TexHeightEntry row{hs != nullptr ? *hs : 0.0f, ho != nullptr ? *ho : 1.0f, names[i],
                       hn != nullptr ? *hn : std::string()};
    // A NaN scale compares unequal to 0 and so gets a row.
    if (!row.heightName.empty() || row.heightScale != 0.0f) blended.push_back(std::move(row));
  }
  if (!blended.empty()) {
    w.BeginChunk(ReversedTag("ATHB"));
    WriteTexHeights(blended, w);
    w.EndChunk();
    core::log::Printf("adt: %.*s ATHB %u height-blend textures", core::log::ShownLength(tile), tile.data(),
                      static_cast<unsigned>(blended.size()));
  }

  static const RawExtras kNoExtras;
  // Encoded layers win when both sources are set; with neither, the empty kNoExtras writes
  // nothing.
  if (sources.encoded != nullptr) {
    WriteLayerRows(w, tile, names, sources.encoded->chunks, sources.encoded->layers);
  } else {
    const RawExtras& raw = sources.extras != nullptr ? *sources.extras : kNoExtras;
    WriteLayerRows(w, tile, names, raw.chunks, raw.layers);
  }
}

}  // namespace qvt::modern::adt
