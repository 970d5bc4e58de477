#pragma once
// The BLP2 texture header as the legacy client reads it, and the mip cap that drops the
// largest levels of a texture so that its larger side fits a limit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/chunk_reader.h"

namespace qvt::modern::assets::textures::blp {

inline constexpr uint32_t kBlp2Magic = common::ForwardTag("BLP2");
inline constexpr size_t kBlp2HeaderSize = 148;
inline constexpr unsigned kBlpMipSlots = 16;

// Compression byte values.
inline constexpr uint8_t kCompressionDxt = 2;
inline constexpr uint8_t kCompressionBgra = 3;
// Alpha type byte values of DXT data.
inline constexpr uint8_t kAlphaTypeDxt1 = 0;
inline constexpr uint8_t kAlphaTypeDxt3 = 1;
inline constexpr uint8_t kAlphaTypeDxt5 = 7;

// 148 bytes at the start of the file, little-endian. A slot whose offset or size is 0 holds
// no level; level i measures max(1, width >> i) by max(1, height >> i). The bytes between
// the header and the first mip offset (the palette area) travel with the header.
struct Blp2Header {
  uint32_t magic = kBlp2Magic;
  uint32_t type = 1;
  uint8_t compression = 0;
  uint8_t alphaDepth = 0;
  uint8_t alphaType = 0;
  uint8_t hasMips = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipOffsets[kBlpMipSlots] = {};
  uint32_t mipSizes[kBlpMipSlots] = {};
};

static_assert(offsetof(Blp2Header, magic) == 0);
static_assert(offsetof(Blp2Header, type) == 4);
static_assert(offsetof(Blp2Header, compression) == 8);
static_assert(offsetof(Blp2Header, alphaDepth) == 9);
static_assert(offsetof(Blp2Header, alphaType) == 10);
static_assert(offsetof(Blp2Header, hasMips) == 11);
static_assert(offsetof(Blp2Header, width) == 12);
static_assert(offsetof(Blp2Header, height) == 16);
static_assert(offsetof(Blp2Header, mipOffsets) == 20);
static_assert(offsetof(Blp2Header, mipSizes) == 84);
static_assert(sizeof(Blp2Header) == kBlp2HeaderSize);

// Reads the header fields from the first 148 bytes; false when the bytes are shorter (the
// magic is not checked here).
bool ReadBlp2Header(common::ByteView bytes, Blp2Header& header);
// Overwrites the first 148 bytes of `out` (which must hold at least that many) with the header.
void WriteBlp2Header(const Blp2Header& header, std::vector<uint8_t>& out);

// Drops the levels of a BLP2 texture whose larger side exceeds `cap` (at least 1). True
// when `out` holds the capped texture: header and palette area as read, the kept levels
// back to back after them, never more bytes than the input. False, `out` untouched, when
// the input is no BLP2 texture that can be capped, already fits, or would grow (slots that
// share their bytes).
bool CapBlpMips(std::span<const uint8_t> input, std::vector<uint8_t>& out, uint32_t cap);

}  // namespace qvt::modern::assets::textures::blp
