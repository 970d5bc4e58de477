#pragma once
// The three chunks a merged terrain tile carries after its legacy chunks, for what the
// legacy chunk set cannot hold: "ATSC" (texture scales), "ATHB" (height-blend textures) and
// "ATL2" (layers five to eight of a map chunk, with 4-bit alpha). Payloads are packed
// little-endian rows; a name is a length byte (capped at 255) and that many bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "world/adt_out.h"

namespace qvt::modern::adt {

struct TexScaleEntry {
  uint8_t scale = 0;  // bits 4 to 7 of the texture's flags, shifted down
  std::string name;
};

struct TexHeightEntry {
  float heightScale = 0.0f;
  float heightOffset = 1.0f;
  std::string name;
  std::string heightName;  // empty when the texture has no height texture
};

struct ExtraLayer {
  std::string name;
  uint32_t flags = 0;  // MCLY flags & 0x5FF
  uint32_t effectId = 0;
  std::vector<uint8_t> alpha;  // 2048 bytes of 4-bit weights
};

struct ExtraLayerChunk {
  uint16_t index = 0;           // y * 16 + x
  std::vector<uint8_t> shadow;  // empty or the chunk's first 512 shadow bytes
  std::vector<ExtraLayer> layers;
};

// Extra layers with their alpha already packed, before their texture names are checked.
struct RawExtraLayer {
  uint32_t textureIndex = 0;
  uint32_t flags = 0;
  uint32_t effectId = 0;
  std::array<uint8_t, 2048> alpha{};  // 4-bit weights
};

struct RawExtraChunk {
  uint32_t index = 0;
  std::span<const uint8_t> shadow;  // into the texture file: its MCSH when at least 512 bytes
  uint32_t firstLayer = 0;          // the chunk's layers in RawExtras::layers
  uint32_t layerCount = 0;
};

// The chunks in map-chunk order and all their layers in one array.
struct RawExtras {
  std::vector<RawExtraChunk> chunks;
  std::vector<RawExtraLayer> layers;
};

// Each clears `out` and writes one payload.
void SerializeTexScales(const std::vector<TexScaleEntry>& rows, std::vector<uint8_t>& out);
void SerializeTexHeights(const std::vector<TexHeightEntry>& rows, std::vector<uint8_t>& out);
// Alpha shorter than 2048 bytes is padded with zeros, longer is cut; a shadow is written
// only when it holds at least 512 bytes, and then its first 512.
void SerializeExtraLayers(const std::vector<ExtraLayerChunk>& chunks, std::vector<uint8_t>& out);

// An extra layer as the merge collects it: its alpha is still the texture file's data, decoded
// and packed only as ATL2 is written, so a tile's up to 1,024 packed maps are never held
// apart from the output.
struct EncodedExtraLayer {
  uint32_t textureIndex = 0;
  uint32_t flags = 0;  // MCLY flags & 0x5FF
  uint32_t effectId = 0;
  bool hasAlpha = false;  // else the packed map is all 0xFF
  bool compressed = false;
  std::span<const uint8_t> alpha;  // into the texture file's MCAL, when `hasAlpha`
};

struct EncodedExtras {
  std::vector<RawExtraChunk> chunks;  // firstLayer and layerCount index `layers`
  std::vector<EncodedExtraLayer> layers;
};

// What the merge knows per texture (lists may be shorter than the names, or empty).
struct ExtraChunkSources {
  const std::vector<std::string>* names = nullptr;  // lower case, in texture order
  const std::vector<uint8_t>* scales = nullptr;
  const std::vector<float>* heightScales = nullptr;
  const std::vector<float>* heightOffsets = nullptr;
  const std::vector<std::string>* heightNames = nullptr;
  const RawExtras* extras = nullptr;
  const EncodedExtras* encoded = nullptr;  // used instead of `extras` when given
};

// Selects the rows, appends ATSC, ATHB and ATL2 (each only with at least one row) and logs
// a line after each.
void AppendExtraChunks(Out& out, std::string_view tile, const ExtraChunkSources& sources);

}  // namespace qvt::modern::adt
