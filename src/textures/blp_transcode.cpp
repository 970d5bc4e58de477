#include "textures/blp_transcode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/byte_writer.h"
#include "textures/blp2_header.h"
#include "textures/dxt5_block.h"

namespace qvt::modern::assets::textures::blp {
namespace {

// Encodes one level of `width` x `height` source pixels (kBytes per pixel, B, G, R[, A]) as
// DXT5 blocks appended at `out`. Pixels past the right or bottom edge repeat the last
// column or row.
template <bool kAlpha>
void SwapRedBlue(uint8_t* d, const uint8_t* s) {
  d[0] = s[2];
  d[1] = s[1];
  d[2] = s[0];
  d[3] = kAlpha ? s[3] : 255;
}

// Four whole rows of 4-byte pixels: copied as they are, then swapped per pixel as u32
// (B, G, R, A in memory is 0xAARRGGBB on a little-endian machine), which the compiler
// turns into vector shifts and masks.
template <bool kAlpha>
void GatherInterior(const uint8_t* const (&rows)[4], uint64_t column, uint8_t* block) {
  for (uint32_t y = 0; y < 4; ++y) std::memcpy(block + 16 * y, rows[y] + column * 4, 16);
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t pixels[16];
    std::memcpy(pixels, block, 64);
    for (uint32_t& v : pixels) {
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      if constexpr (!kAlpha) v |= 0xFF000000u;
    }
    std::memcpy(block, pixels, 64);
  } else {
    for (uint32_t p = 0; p < 16; ++p) {
      uint8_t bgra[4];
      std::memcpy(bgra, block + 4 * p, 4);
      SwapRedBlue<kAlpha>(block + 4 * p, bgra);
    }
  }
}

// Encodes one level of `width` x `height` source pixels (kBytes per pixel, B, G, R[, A]) as
// DXT5 blocks appended at `out`. Pixels past the right or bottom edge repeat the last
// column or row.
template <unsigned kBytes, bool kAlpha>
void EncodeLevel(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* out) {
  const uint64_t stride = uint64_t{width} * kBytes;
  const uint32_t blockCols = (width + 3) / 4;
  const uint32_t blockRows = (height + 3) / 4;
  uint8_t block[64];
  for (uint32_t by = 0; by < blockRows; ++by) {
    const uint8_t* rows[4];
    for (uint32_t y = 0; y < 4; ++y) rows[y] = src + std::min(4 * by + y, height - 1) * stride;
    for (uint32_t bx = 0; bx < blockCols; ++bx) {
      if (kBytes == 4 && 4 * bx + 3 < width) {
        GatherInterior<kAlpha>(rows, 4 * bx, block);
      } else {
        uint32_t cols[4];
        for (uint32_t x = 0; x < 4; ++x) cols[x] = std::min(4 * bx + x, width - 1) * kBytes;
        for (uint32_t y = 0; y < 4; ++y) {
          for (uint32_t x = 0; x < 4; ++x) SwapRedBlue<kAlpha>(block + 16 * y + 4 * x, rows[y] + cols[x]);
        }
      }
      dxt::CompressBlock(block, out);
      out += 16;
    }
  }
}

}  // namespace

bool TranscodeBlp(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  Blp2Header in;
  if (!ReadBlp2Header(input, in) || in.magic != kBlp2Magic) return false;
  if (in.type != 1 || in.compression != kCompressionBgra) return false;
  if (in.width == 0 || in.height == 0 || in.mipSizes[0] == 0) return false;
  const uint64_t paletteEnd = in.mipOffsets[0];
  if (paletteEnd < kBlp2HeaderSize || paletteEnd > input.size()) return false;
  const uint64_t pixels = uint64_t{in.width} * in.height;  // < 2^64 for u32 sides
  const uint64_t bytesPerPixel = in.mipSizes[0] < pixels ? 0 : in.mipSizes[0] / pixels;
  if (bytesPerPixel != 3 && bytesPerPixel != 4) return false;
  const bool sourceAlpha = bytesPerPixel == 4 && in.alphaDepth != 0;

  out.clear();
  common::ByteWriter w(out);
  w.Append(input.first(static_cast<size_t>(paletteEnd)));
  Blp2Header header = in;
  header.compression = kCompressionDxt;
  header.alphaDepth = 8;
  header.alphaType = kAlphaTypeDxt5;
  std::fill(std::begin(header.mipOffsets), std::end(header.mipOffsets), 0u);
  std::fill(std::begin(header.mipSizes), std::end(header.mipSizes), 0u);

  for (unsigned i = 0; i < kBlpMipSlots; ++i) {
    const uint32_t offset = in.mipOffsets[i];
    if (in.mipSizes[i] == 0 || offset == 0) continue;
    const uint32_t width = std::max<uint32_t>(1, in.width >> i);
    const uint32_t height = std::max<uint32_t>(1, in.height >> i);
    // The level's bytes follow from its dimensions; its size slot is not trusted.
    if (!common::FitsArray(input.size(), offset, uint64_t{width} * height, bytesPerPixel)) break;
    // Bounded by the source bytes just checked: at most 16 output bytes per 3 source pixels,
    // plus the edge blocks.
    const uint64_t blocks = uint64_t{(width + 3) / 4} * ((height + 3) / 4);
    const size_t at = w.Size();
    w.Zeros(static_cast<size_t>(blocks * 16));
    const uint8_t* src = input.data() + offset;
    uint8_t* dst = out.data() + at;
    if (bytesPerPixel == 3) {
      EncodeLevel<3, false>(src, width, height, dst);
    } else if (sourceAlpha) {
      EncodeLevel<4, true>(src, width, height, dst);
    } else {
      EncodeLevel<4, false>(src, width, height, dst);
    }
    header.mipOffsets[i] = static_cast<uint32_t>(at);
    header.mipSizes[i] = static_cast<uint32_t>(blocks * 16);
  }
  WriteBlp2Header(header, out);
  return true;
}

}  // namespace qvt::modern::assets::textures::blp
