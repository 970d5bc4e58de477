#include "world/adt_alpha.h"

#include <array>
#include <cstring>

#include "formats/chunk_reader.h"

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


// A run covers at most 127 cells. Where the room allows, a run is stored with one fixed-size
// write (16 bytes for short runs, 128 for the others), which compiles to a few vector stores
// instead of a call with a variable length: the bytes past the run are overwritten by the
// runs that follow, and what is left past the last run is cleared at the end, so every cell
// no run wrote is 0. Only the last 128 cells of the map and the last 128 bytes of the stream
// take the exact-length writes.
constexpr uint32_t kShortRun = 16;
constexpr uint32_t kLongRun = 128;

void DecodeRuns(const uint8_t* src, uint32_t n, uint8_t* dst) {
  uint32_t p = 0;
  uint32_t o = 0;
  while (p < n && o < kAlphaCells) {
    const uint8_t control = src[p];
    const uint32_t count = control & 0x7Fu;
    const uint32_t room = kAlphaCells - o;
    if ((control & 0x80u) != 0) {
      if (p + 1 >= n) break;  // the value byte is missing
      const uint8_t value = src[p + 1];
      p += 2;
      if (room >= kLongRun) {  // count < room
        if (count <= kShortRun) {
          std::memset(dst + o, value, kShortRun);
        } else {
          std::memset(dst + o, value, kLongRun);
        }
        o += count;
      } else {
        const uint32_t cells = count < room ? count : room;
        std::memset(dst + o, value, cells);
        o += cells;
      }
    } else {
      ++p;
      const uint32_t left = n - p;
      if (count <= kShortRun && room >= kShortRun && left >= kShortRun) {
        std::memcpy(dst + o, src + p, kShortRun);
        p += count;
        o += count;
      } else if (room >= kLongRun && left >= kLongRun) {  // count < room, count < left
        std::memcpy(dst + o, src + p, kLongRun);
        p += count;
        o += count;
      } else {
        uint32_t cells = count < room ? count : room;
        if (cells > left) cells = left;
        std::memcpy(dst + o, src + p, cells);
        p += cells;
        o += cells;
      }
    }
  }
  std::memset(dst + o, 0, kAlphaCells - o);
}

}  // namespace

void decodeAlphaStage(const uint8_t* src, uint32_t length, bool compressed, uint8_t* dst) {
  if (compressed) {
    DecodeRuns(src, length, dst);  // clears what no run wrote
    return;
  }
  std::memset(dst, 0, kAlphaCells);
  if (length >= kAlphaCells) {
    std::memcpy(dst, src, kAlphaCells);
  } else if (length >= kPackedAlphaBytes) {
    for (uint32_t k = 0; k < kPackedAlphaBytes; ++k) std::memcpy(dst + 2 * k, kExpand4.cells[src[k]].data(), 2);
  } else if (length != 0) {
    std::memcpy(dst, src, length);
  }
}

void PackAlpha4(const uint8_t* cells, uint8_t* out) {
  // Each pair of cells is one 16-bit lane, which vectorises without shuffling the cells
  // apart. q(a) is the high half of the 16 x 16-bit product (a + 8) * 3856; the odd cell's
  // weight is wanted 4 bits up, which is the high half of ((a + 8) << 4) * 3856 with its low
  // 4 bits cleared (the product fits: (255 + 8) << 4 is below 65536).
  for (uint32_t k = 0; k < kPackedAlphaBytes; ++k) {
    const uint16_t pair = assets::common::LoadU16LE(cells + 2 * k);
    const auto even = static_cast<uint16_t>((pair & 0xFF) + 8);
    const auto odd = static_cast<uint16_t>(((pair >> 8) + 8) << 4);
    const auto low = static_cast<uint16_t>((uint32_t{even} * 3856u) >> 16);
    const auto high = static_cast<uint16_t>(((uint32_t{odd} * 3856u) >> 16) & 0xF0);
    out[k] = static_cast<uint8_t>(low | high);
  }
}

}  // namespace qvt::modern::adt
