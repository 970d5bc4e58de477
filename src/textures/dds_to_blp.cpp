/*
 * Converts a DXT1, DXT3 or DXT5 DDS file into a BLP2 texture: a 148-byte header, a zeroed
 * 1024-byte palette area, then every level that fits, back to back. DdsToBlp copies each level's
 * blocks and patches that level's offset and size into the header's slot tables. When luminance
 * alpha is asked for on DXT1 input, each 8-byte block instead passes through DecodeDxt1 and
 * ConvertBlock. It becomes a 16-byte DXT5 block whose alpha follows the colour's brightness, with
 * the colour premultiplied by that alpha.
 */
#include "textures/dds_to_blp.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "textures/dxt_packing.h"

namespace qvt::modern::assets::textures::dds {
namespace {

using common::ByteView;

constexpr uint32_t kDdsMagic = common::ForwardTag("DDS ");
constexpr uint64_t kDdsHeaderSize = 128;
constexpr size_t kPaletteBytes = 1024;
constexpr size_t kFirstLevelOffset = 148 + kPaletteBytes;  // 1172
constexpr unsigned kMaxLevels = 16;

struct Format {
  uint32_t fourCC;
  uint32_t blockBytes;
  uint8_t alphaDepth;
  uint8_t alphaType;
};

// Alpha types 0, 1 and 7 are the BLP2 header's kAlphaTypeDxt1, kAlphaTypeDxt3 and kAlphaTypeDxt5;
// block bytes are the DDS source block size.
constexpr Format kFormats[] = {
    {common::ForwardTag("DXT1"), 8, 0, 0},
    {common::ForwardTag("DXT3"), 16, 8, 1},
    {common::ForwardTag("DXT5"), 16, 8, 7},
};

struct Rgb {
  unsigned r = 0, g = 0, b = 0;
};

// DXT1 endpoints widen to 8 bits by scaling, so that 31 and 63 become 255.
Rgb Expand565(unsigned c) { return {(c >> 11) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31}; }

// The 16 pixels of one DXT1 block, row by row.
void DecodeDxt1(const uint8_t* block, Rgb (&pixels)[16]) {
  const unsigned c0 = common::LoadU16LE(block);
  const unsigned c1 = common::LoadU16LE(block + 2);
  const uint32_t indices = common::LoadU32LE(block + 4);
  const Rgb e0 = Expand565(c0), e1 = Expand565(c1);
  Rgb palette[4] = {e0, e1};
  // c0 > c1 selects four colours, two of them at thirds between the endpoints; otherwise there are
  // three: the endpoints and their midpoint, plus black from the zero-initialised slot.
  if (c0 > c1) {
    palette[2] = {(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3};
    palette[3] = {(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3};
  } else {
    palette[2] = {(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2};  // palette[3] black
  }
  for (unsigned p = 0; p < 16; ++p) pixels[p] = palette[(indices >> (2 * p)) & 3];
}

unsigned LuminanceAlpha(const Rgb& c) {
  // The weights sum to 256, so y is 256 times the weighted channel average. An average below 16
  // gives alpha 0, y >> 8 = 80 gives 2 * 80 - 32 = 128, and from 144 on the result is held at 287
  // - 32 = 255.
  const unsigned y = 77 * c.r + 151 * c.g + 28 * c.b;
  if (y < 4096) return 0;
  return std::min(2 * (y >> 8), 287u) - 32;
}

unsigned AbsDiff(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

// One DXT1 block as a DXT5 block with luminance alpha and premultiplied colour.
void ConvertBlock(const uint8_t* src, uint8_t* dst) {
  // The eight alpha values of a DXT5 block whose endpoints are 255 and 0, as written at dst[0] and
  // dst[1], in index order.
  static constexpr unsigned kAlphaPalette[8] = {255, 0, 219, 182, 146, 109, 73, 36};
  Rgb pixels[16];
  DecodeDxt1(src, pixels);
  uint8_t alphaIndices[16] = {};
  Rgb lo{255, 255, 255}, hi{0, 0, 0};
  for (unsigned p = 0; p < 16; ++p) {
    Rgb& c = pixels[p];
    const unsigned alpha = LuminanceAlpha(c);
    c = {c.r * alpha / 255, c.g * alpha / 255, c.b * alpha / 255};
    // Index 0 is the starting guess and only a strictly closer value replaces it, so ties keep the
    // lower index.
    unsigned best = AbsDiff(alpha, kAlphaPalette[0]);
    for (unsigned j = 1; j < 8; ++j) {
      const unsigned d = AbsDiff(alpha, kAlphaPalette[j]);
      if (d < best) {
        best = d;
        alphaIndices[p] = static_cast<uint8_t>(j);
      }
    }
    lo = {std::min(lo.r, c.r), std::min(lo.g, c.g), std::min(lo.b, c.b)};
    hi = {std::max(hi.r, c.r), std::max(hi.g, c.g), std::max(hi.b, c.b)};
  }
  dst[0] = 255;
  dst[1] = 0;
  dxt_packing::PackAlphaIndices(alphaIndices, dst + 2);

  // Truncation is monotone per channel, so the highest corner packs to the larger value.
  const unsigned c0 = dxt_packing::PackRgb565(hi.r, hi.g, hi.b);
  const unsigned c1 = dxt_packing::PackRgb565(lo.r, lo.g, lo.b);
  dst[8] = static_cast<uint8_t>(c0);
  dst[9] = static_cast<uint8_t>(c0 >> 8);
  dst[10] = static_cast<uint8_t>(c1);
  dst[11] = static_cast<uint8_t>(c1 >> 8);
  // Equal endpoints leave no spread: every index stays 0 and selects c0 for all 16 pixels.
  if (c0 == c1) {
    std::memset(dst + 12, 0, 4);
    return;
  }
  const Rgb e0 = Expand565(c0), e1 = Expand565(c1);
  const Rgb palette[4] = {e0, e1, {(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3},
                          {(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3}};
  uint8_t colourIndices[16] = {};
  for (unsigned p = 0; p < 16; ++p) {
    unsigned best = std::numeric_limits<unsigned>::max();
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned dr = AbsDiff(pixels[p].r, palette[j].r), dg = AbsDiff(pixels[p].g, palette[j].g),
                     db = AbsDiff(pixels[p].b, palette[j].b);
      const unsigned d = dr * dr + dg * dg + db * db;
      if (d < best) {
        best = d;
        colourIndices[p] = static_cast<uint8_t>(j);
      }
    }
  }
  dxt_packing::PackColourIndices(colourIndices, dst + 12);
}

}  // namespace

bool DdsToBlp(const uint8_t* data, uint64_t size, std::vector<uint8_t>& out, bool alphaFromLuminance) {
  const ByteView input(data, static_cast<size_t>(size));
  common::ByteReader r(input);
  // DDS header fields at their fixed offsets: height 12, width 16, mip count 28, pixel-format
  // fourCC 84.
  if (size < kDdsHeaderSize || r.U32At(0) != kDdsMagic) return false;
  uint32_t height = r.U32At(12);
  uint32_t width = r.U32At(16);
  const uint32_t mipCount = r.U32At(28);
  const uint32_t fourCC = r.U32At(84);
  const Format* format = nullptr;
  for (const Format& f : kFormats) {
    if (f.fourCC == fourCC) format = &f;
  }
  if (format == nullptr) return false;
  // Only DXT1, with its 8-byte blocks, is converted; DXT3 and DXT5 are copied even when luminance
  // alpha is asked for.
  const bool convert = alphaFromLuminance && format->blockBytes == 8;
  // A mip count of 0 still yields one level; more than 16 is cut to the 16 slots.
  const uint32_t levels = std::clamp<uint32_t>(mipCount, 1, kMaxLevels);
  const uint32_t outBlockBytes = convert ? 16 : format->blockBytes;

  // Every refusal lies above: from here on the result is true, so `out` is written in place
  // and keeps its capacity from one call to the next.
  out.clear();
  out.reserve(kFirstLevelOffset + static_cast<size_t>(size - kDdsHeaderSize) * (convert ? 2 : 1));
  common::ByteWriter w(out);
  const auto putU32 = [&w](uint32_t value) { w.U32(value); };
  putU32(common::ForwardTag("BLP2"));
  putU32(1);
  w.U8(2);
  w.U8(convert ? 8 : format->alphaDepth);
  w.U8(convert ? 7 : format->alphaType);
  w.U8(1);
  putU32(width);
  putU32(height);
  const size_t offsetsAt = w.Size();
  // 32 zeros: 16 offset slots from byte 20, then 16 size slots from byte 84, filled by PatchU32 as
  // each level is written.
  for (unsigned i = 0; i < 2 * kMaxLevels; ++i) putU32(0);
  w.Zeros(kPaletteBytes);

  uint64_t readAt = kDdsHeaderSize;
  for (uint32_t level = 0; level < levels; ++level) {
    // Example: 5 x 3 gives 2 x 1 = 2 blocks; a side of 0 still counts as one block column or row.
    const uint64_t blocks = std::max<uint64_t>(1, (uint64_t{width} + 3) / 4) *
                            std::max<uint64_t>(1, (uint64_t{height} + 3) / 4);  // < 2^61
    // The byte count is never formed before it is known to fit: 16 x 2^60 wraps a u64.
    if (!common::FitsArray(size, readAt, blocks, format->blockBytes)) break;
    const uint64_t levelBytes = blocks * outBlockBytes;
    // Offsets and sizes are u32 fields; only an input of gigabytes could pass them.
    if (w.Size() + levelBytes > std::numeric_limits<uint32_t>::max()) break;
    // A level that is too short, or that would push an offset past u32, ends the chain with a true
    // result: earlier levels stay and later slots stay zero.
    const size_t at = w.Size();
    if (!convert) {
      w.Append(input.subspan(static_cast<size_t>(readAt), static_cast<size_t>(levelBytes)));
    } else {
      w.Zeros(static_cast<size_t>(levelBytes));
      for (uint64_t b = 0; b < blocks; ++b) ConvertBlock(data + readAt + 8 * b, out.data() + at + 16 * b);
    }
    w.PatchU32(offsetsAt + 4 * level, static_cast<uint32_t>(at));
    w.PatchU32(offsetsAt + 4 * (kMaxLevels + level), static_cast<uint32_t>(levelBytes));
    readAt += blocks * format->blockBytes;
    // Each next level halves the sides, never below 1: 5 x 3 becomes 2 x 1, then 1 x 1.
    width = std::max<uint32_t>(1, width / 2);
    height = std::max<uint32_t>(1, height / 2);
  }
  return true;
}

}  // namespace qvt::modern::assets::textures::dds
