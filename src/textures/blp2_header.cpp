/*
 * Reads and writes the 148-byte BLP2 header at fixed little-endian offsets, and builds a copy of a
 * texture without its largest mip levels. CapBlpMips reads the header and picks the first level
 * that fits the cap. It then copies the header and palette area and appends the kept levels back
 * to back. Last, it patches the new header over the copied one with WriteBlp2Header, which must
 * run once those bytes are already in the output.
 */
#include "textures/blp2_header.h"

#include <algorithm>
#include <cassert>

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"

namespace qvt::modern::assets::textures::blp {

bool ReadBlp2Header(common::ByteView bytes, Blp2Header& header) {
  common::ByteReader r(bytes);
  header.magic = r.U32();
  header.type = r.U32();
  header.compression = r.U8();
  header.alphaDepth = r.U8();
  header.alphaType = r.U8();
  header.hasMips = r.U8();
  header.width = r.U32();
  header.height = r.U32();
  for (uint32_t& offset : header.mipOffsets) offset = r.U32();
  for (uint32_t& size : header.mipSizes) size = r.U32();
  return r.Ok();
}

void WriteBlp2Header(const Blp2Header& header, std::vector<uint8_t>& out) {
  assert(out.size() >= kBlp2HeaderSize);
  common::ByteWriter w(out);
  w.PatchU32(0, header.magic);
  w.PatchU32(4, header.type);
  w.PatchU8(8, header.compression);
  w.PatchU8(9, header.alphaDepth);
  w.PatchU8(10, header.alphaType);
  w.PatchU8(11, header.hasMips);
  w.PatchU32(12, header.width);
  w.PatchU32(16, header.height);
  for (unsigned i = 0; i < kBlpMipSlots; ++i) {
    // Offsets 20 + 4i and 84 + 4i; patching in place leaves the palette area and level data after
    // byte 148 as they are.
    w.PatchU32(offsetof(Blp2Header, mipOffsets) + 4 * i, header.mipOffsets[i]);
    w.PatchU32(offsetof(Blp2Header, mipSizes) + 4 * i, header.mipSizes[i]);
  }
}

bool CapBlpMips(std::span<const uint8_t> input, std::vector<uint8_t>& out, uint32_t cap) {
  assert(cap >= 1);
  Blp2Header in;
  if (!ReadBlp2Header(input, in) || in.magic != kBlp2Magic) return false;
  if (in.width == 0 || in.height == 0) return false;
  const uint32_t largest = std::max(in.width, in.height);
  if (largest <= cap) return false;
  unsigned drop = 0;
  while ((largest >> drop) > cap) ++drop;  // stops by 31, as largest >> 31 <= 1 <= cap
  // Slot 15 is the last, and the first kept level must be present, else nothing can be kept.
  if (drop > 15 || in.mipSizes[drop] == 0 || in.mipOffsets[drop] == 0) return false;
  const uint64_t paletteEnd = in.mipOffsets[0];
  if (paletteEnd < kBlp2HeaderSize || paletteEnd > input.size()) return false;

  Blp2Header capped = in;
  // A thin side can shift to 0 (4096 x 2 with drop 2), so it is raised to 1 as the level rule
  // does.
  capped.width = std::max<uint32_t>(1, in.width >> drop);
  capped.height = std::max<uint32_t>(1, in.height >> drop);
  std::fill(std::begin(capped.mipOffsets), std::end(capped.mipOffsets), 0u);
  std::fill(std::begin(capped.mipSizes), std::end(capped.mipSizes), 0u);

  // Measure the kept chain first so that the output is sized once. Dropping levels never
  // makes a real texture larger: slots that share their bytes would be copied once each, so
  // a chain that outgrows the input is refused (and 32-bit offsets can never wrap).
  unsigned kept = 0;
  uint64_t keptBytes = 0;
  while (drop + kept < kBlpMipSlots) {
    const uint32_t offset = in.mipOffsets[drop + kept];
    const uint32_t size = in.mipSizes[drop + kept];
    if (size == 0 || offset == 0 || !common::Fits(input.size(), offset, size)) break;
    keptBytes += size;
    if (paletteEnd + keptBytes > input.size()) return false;
    ++kept;
  }
  // Every refusal lies above, so `out` is cleared only once the result is known to be true.
  out.clear();
  common::ByteWriter w(out);
  w.Reserve(static_cast<size_t>(paletteEnd + keptBytes));
  w.Append(input.first(static_cast<size_t>(paletteEnd)));
  for (unsigned i = 0; i < kept; ++i) {
    const uint32_t offset = in.mipOffsets[drop + i];
    const uint32_t size = in.mipSizes[drop + i];
    // The first kept level lands at paletteEnd, because the copied prefix holds the old header and
    // the palette area.
    capped.mipOffsets[i] = static_cast<uint32_t>(w.Size());
    capped.mipSizes[i] = size;
    w.Append(input.subspan(offset, size));
  }
  WriteBlp2Header(capped, out);
  return true;
}

}  // namespace qvt::modern::assets::textures::blp
