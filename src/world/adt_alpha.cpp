#include "world/adt_alpha.h"

#include <array>
#include <cstring>

namespace qvt::modern::adt {
namespace {

// Each 4-bit byte expands to its two cells; the table holds them in memory order.
struct Expand4Table {
  std::array<std::array<uint8_t, 2>, 256> cells{};
  constexpr Expand4Table() {
    for (uint32_t b = 0; b < 256; ++b) {
      cells[b][0] = static_cast<uint8_t>((b & 0x0F) * 17);
      cells[b][1] = static_cast<uint8_t>((b >> 4) * 17);
    }
  }
};
constexpr Expand4Table kExpand4;

struct Quantize4Table {
  std::array<uint8_t, 256> q{};
  constexpr Quantize4Table() {
    for (uint32_t a = 0; a < 256; ++a) q[a] = static_cast<uint8_t>(((a + 8) * 3856u) >> 16);
  }
};
constexpr Quantize4Table kQuantize4;

void DecodeRuns(const uint8_t* src, uint32_t n, uint8_t* dst) {
  uint32_t p = 0;
  uint32_t o = 0;
  while (p < n && o < kAlphaCells) {
    const uint8_t control = src[p];
    const uint32_t count = control & 0x7Fu;
    const uint32_t room = kAlphaCells - o;
    if ((control & 0x80u) != 0) {
      if (p + 1 >= n) return;  // the value byte is missing
      const uint32_t cells = count < room ? count : room;
      std::memset(dst + o, src[p + 1], cells);
      p += 2;
      o += cells;
    } else {
      ++p;
      uint32_t cells = count < room ? count : room;
      if (cells > n - p) cells = n - p;
      std::memcpy(dst + o, src + p, cells);
      p += cells;
      o += cells;
    }
  }
}

}  // namespace

void decodeAlphaStage(const uint8_t* src, uint32_t length, bool compressed, uint8_t* dst) {
  std::memset(dst, 0, kAlphaCells);
  if (compressed) {
    DecodeRuns(src, length, dst);
  } else if (length >= kAlphaCells) {
    std::memcpy(dst, src, kAlphaCells);
  } else if (length >= kPackedAlphaBytes) {
    for (uint32_t k = 0; k < kPackedAlphaBytes; ++k) std::memcpy(dst + 2 * k, kExpand4.cells[src[k]].data(), 2);
  } else if (length != 0) {
    std::memcpy(dst, src, length);
  }
}

void PackAlpha4(const uint8_t* cells, uint8_t* out) {
  for (uint32_t k = 0; k < kPackedAlphaBytes; ++k) {
    out[k] = static_cast<uint8_t>(kQuantize4.q[cells[2 * k]] | kQuantize4.q[cells[2 * k + 1]] << 4);
  }
}

}  // namespace qvt::modern::adt
