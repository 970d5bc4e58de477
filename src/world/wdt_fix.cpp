#include "world/wdt_fix.h"

#include <cstring>

#include "formats/chunk_reader.h"

namespace qvt::modern::adt {
namespace {

using assets::common::LoadU32LE;
using assets::common::ReversedTag;

constexpr size_t kMphdFlags = 20;
constexpr size_t kMain = 60;
constexpr size_t kTiles = 4096;
constexpr size_t kEntryBytes = 8;
constexpr size_t kWholeWdt = kMain + kTiles * kEntryBytes;

bool StartsWithVersion(std::span<const uint8_t> file) {
  return file.size() >= 4 && LoadU32LE(file.data()) == ReversedTag("MVER");
}

}  // namespace

bool FirstPresentTile(std::span<const uint8_t> wdt, uint32_t& x, uint32_t& y) {
  if (wdt.size() < kWholeWdt || !StartsWithVersion(wdt)) return false;
  for (uint32_t i = 0; i < kTiles; ++i) {
    if ((wdt[kMain + kEntryBytes * i] & 1) != 0) {
      x = i & 63;
      y = i >> 6;
      return true;
    }
  }
  return false;
}

bool FixWdt(std::span<const uint8_t> wdt, bool splitTiles, std::vector<uint8_t>& out) {
  if (wdt.size() < kMain || !StartsWithVersion(wdt)) return false;
  std::vector<uint8_t> fixed(wdt.begin(), wdt.end());
  // Only the low byte of the flags word holds bits to clear.
  fixed[kMphdFlags] &= splitTiles ? 0x0B : 0x0F;
  std::memset(fixed.data() + kMphdFlags + 1, 0, 3);
  for (size_t at = kMain; at + kEntryBytes <= fixed.size() && at < kWholeWdt; at += kEntryBytes) fixed[at] &= 0x01;
  if (std::memcmp(fixed.data(), wdt.data(), wdt.size()) == 0) {
    out.clear();
    return false;
  }
  out = std::move(fixed);
  return true;
}

}  // namespace qvt::modern::adt
