#include "world/adt_extra_chunks.h"

#include "core/log.h"
#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"
#include "world/adt_alpha.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteWriter;
using assets::common::ReversedTag;

constexpr size_t kMaxNameBytes = 255;
constexpr size_t kShadowBytes = 512;

void Name(ByteWriter& w, const std::string& name) {
  const size_t length = name.size() < kMaxNameBytes ? name.size() : kMaxNameBytes;
  w.U8(static_cast<uint8_t>(length));
  w.Append(name.data(), length);
}

template <typename T>
const T* At(const std::vector<T>* list, size_t i) {
  return list != nullptr && i < list->size() ? &(*list)[i] : nullptr;
}

int Shown(std::string_view tile) { return static_cast<int>(tile.size() < 1024 ? tile.size() : 1024); }

}  // namespace

void SerializeTexScales(const std::vector<TexScaleEntry>& rows, std::vector<uint8_t>& out) {
  out.clear();
  ByteWriter w(out);
  w.U32(static_cast<uint32_t>(rows.size()));
  for (const TexScaleEntry& row : rows) {
    w.U8(row.scale);
    Name(w, row.name);
  }
}

void SerializeTexHeights(const std::vector<TexHeightEntry>& rows, std::vector<uint8_t>& out) {
  out.clear();
  ByteWriter w(out);
  w.U32(static_cast<uint32_t>(rows.size()));
  for (const TexHeightEntry& row : rows) {
    w.F32(row.heightScale);
    w.F32(row.heightOffset);
    Name(w, row.name);
    Name(w, row.heightName);
  }
}

void SerializeExtraLayers(const std::vector<ExtraLayerChunk>& chunks, std::vector<uint8_t>& out) {
  out.clear();
  ByteWriter w(out);
  size_t expected = 4;
  for (const ExtraLayerChunk& chunk : chunks) {
    expected += 4 + kShadowBytes + chunk.layers.size() * (1 + kMaxNameBytes + 8 + kPackedAlphaBytes);
  }
  w.Reserve(expected);
  w.U32(static_cast<uint32_t>(chunks.size()));
  for (const ExtraLayerChunk& chunk : chunks) {
    const bool hasShadow = chunk.shadow.size() >= kShadowBytes;
    w.U16(chunk.index);
    w.U8(static_cast<uint8_t>(chunk.layers.size()));
    w.U8(hasShadow ? 1 : 0);
    if (hasShadow) w.Append(chunk.shadow.data(), kShadowBytes);
    for (const ExtraLayer& layer : chunk.layers) {
      Name(w, layer.name);
      w.U32(layer.flags);
      w.U32(layer.effectId);
      const size_t kept = layer.alpha.size() < kPackedAlphaBytes ? layer.alpha.size() : kPackedAlphaBytes;
      w.Append(layer.alpha.data(), kept);
      w.Zeros(kPackedAlphaBytes - kept);
    }
  }
}

void AppendExtraChunks(Out& out, std::string_view tile, const ExtraChunkSources& sources) {
  static const std::vector<std::string> kNoNames;
  const std::vector<std::string>& names = sources.names != nullptr ? *sources.names : kNoNames;
  const size_t n = names.size();
  std::vector<uint8_t> payload;

  std::vector<TexScaleEntry> scaled;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* scale = At(sources.scales, i);
    if (scale != nullptr && *scale != 0) scaled.push_back({*scale, names[i]});
  }
  if (!scaled.empty()) {
    SerializeTexScales(scaled, payload);
    out.chunk(ReversedTag("ATSC"), payload.data(), static_cast<uint32_t>(payload.size()));
    core::log::Printf("adt: %.*s ATSC %u scaled textures", Shown(tile), tile.data(),
                      static_cast<unsigned>(scaled.size()));
  }

  std::vector<TexHeightEntry> blended;
  for (size_t i = 0; i < n; ++i) {
    const float* hs = At(sources.heightScales, i);
    const float* ho = At(sources.heightOffsets, i);
    const std::string* hn = At(sources.heightNames, i);
    TexHeightEntry row{hs != nullptr ? *hs : 0.0f, ho != nullptr ? *ho : 1.0f, names[i],
                       hn != nullptr ? *hn : std::string()};
    // A NaN scale compares unequal to 0 and so gets a row.
    if (!row.heightName.empty() || row.heightScale != 0.0f) blended.push_back(std::move(row));
  }
  if (!blended.empty()) {
    SerializeTexHeights(blended, payload);
    out.chunk(ReversedTag("ATHB"), payload.data(), static_cast<uint32_t>(payload.size()));
    core::log::Printf("adt: %.*s ATHB %u height-blend textures", Shown(tile), tile.data(),
                      static_cast<unsigned>(blended.size()));
  }

  std::vector<ExtraLayerChunk> kept;
  size_t layers = 0;
  if (sources.extraChunks != nullptr) {
    for (const RawExtraChunk& raw : *sources.extraChunks) {
      ExtraLayerChunk chunk;
      chunk.index = static_cast<uint16_t>(raw.index);
      for (const RawExtraLayer& layer : raw.layers) {
        if (layer.textureIndex >= n || names[layer.textureIndex].empty()) continue;
        chunk.layers.push_back({names[layer.textureIndex], layer.flags, layer.effectId, layer.alpha});
      }
      if (chunk.layers.empty()) continue;
      chunk.shadow = raw.shadow;
      layers += chunk.layers.size();
      kept.push_back(std::move(chunk));
    }
  }
  if (!kept.empty()) {
    SerializeExtraLayers(kept, payload);
    out.chunk(ReversedTag("ATL2"), payload.data(), static_cast<uint32_t>(payload.size()));
    core::log::Printf("adt: %.*s ATL2 %u chunks, %u extra layers", Shown(tile), tile.data(),
                      static_cast<unsigned>(kept.size()), static_cast<unsigned>(layers));
  }
}

}  // namespace qvt::modern::adt
