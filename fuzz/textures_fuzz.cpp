// The texture converters on arbitrary bytes. The first byte picks the function (mip cap,
// BGRA to DXT5, DDS to BLP2, block compressor), the second its parameter (the cap, the
// luminance flag); the rest is the file. Every written texture must describe itself: each
// filled slot lies inside the output.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "textures/blp2_header.h"
#include "textures/blp_transcode.h"
#include "textures/dds_to_blp.h"
#include "textures/dxt5_block.h"

namespace {

namespace textures = qvt::modern::assets::textures;
namespace blp = textures::blp;

void CheckSlots(const std::vector<uint8_t>& out) {
  blp::Blp2Header header;
  if (!blp::ReadBlp2Header(out, header)) std::abort();
  for (unsigned i = 0; i < blp::kBlpMipSlots; ++i) {
    if (header.mipSizes[i] == 0) continue;
    if (uint64_t{header.mipOffsets[i]} + header.mipSizes[i] > out.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0] % 4;
  const uint8_t parameter = data[1];
  const std::span<const uint8_t> file(data + 2, size - 2);
  std::vector<uint8_t> out;
  switch (pick) {
    case 0:
      if (blp::CapBlpMips(file, out, parameter == 0 ? 1u : parameter * 16u)) CheckSlots(out);
      break;
    case 1:
      if (blp::TranscodeBlp(file, out)) CheckSlots(out);
      break;
    case 2: {
      out = {0xAB};
      if (textures::dds::DdsToBlp(file.data(), file.size(), out, (parameter & 1) != 0)) {
        CheckSlots(out);
      } else if (out != std::vector<uint8_t>{0xAB}) {
        std::abort();  // a refused input leaves the output alone
      }
      break;
    }
    default: {
      uint8_t block[64] = {};
      std::memcpy(block, file.data(), file.size() < 64 ? file.size() : 64);
      uint8_t portable[16], fast[16];
      blp::dxt::CompressBlockWith(blp::dxt::BlockPath::kPortable, block, portable);
      blp::dxt::CompressBlock(block, fast);
      if (std::memcmp(portable, fast, 16) != 0) std::abort();
      break;
    }
  }
  return 0;
}
