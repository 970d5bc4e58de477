// Feeds the alpha decoder arbitrary layer data: the first byte chooses run-length or raw
// decoding, the rest is the layer. The decoder must stay inside its input and its 4096 cells,
// and agree with a plain cell-by-cell reference.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "world/adt_alpha.h"

namespace {

void Reference(const uint8_t* s, uint32_t n, bool compressed, uint8_t* d) {
  std::memset(d, 0, 4096);
  if (!compressed) {
    if (n >= 4096) {
      for (uint32_t i = 0; i < 4096; ++i) d[i] = s[i];
    } else if (n >= 2048) {
      for (uint32_t k = 0; k < 2048; ++k) {
        d[2 * k] = static_cast<uint8_t>((s[k] & 15) * 17);
        d[2 * k + 1] = static_cast<uint8_t>((s[k] >> 4) * 17);
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
    }
    return;
  }
  uint32_t p = 0, o = 0;
  while (p < n && o < 4096) {
    const uint8_t b = s[p];
    const uint32_t count = b & 0x7F;
    if (b & 0x80) {
      if (p + 1 >= n) break;
      const uint8_t v = s[p + 1];
      p += 2;
      for (uint32_t i = 0; i < count && o < 4096; ++i) d[o++] = v;
    } else {
      ++p;
      for (uint32_t i = 0; i < count && p < n && o < 4096; ++i) d[o++] = s[p++];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool compressed = (data[0] & 1) != 0;
  // A copy of exactly the layer bytes, so that any read past them is caught.
  const std::vector<uint8_t> layer(data + 1, data + size);
  std::vector<uint8_t> got(4096), want(4096);
  const auto n = static_cast<uint32_t>(layer.size());
  qvt::modern::adt::decodeAlphaStage(layer.data(), n, compressed, got.data());
  Reference(layer.data(), n, compressed, want.data());
  if (got != want) std::abort();
  return 0;
}
