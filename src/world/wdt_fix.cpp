/*
 * Reads and masks the flags of a fixed-layout WDT: FirstPresentTile scans the MAIN entries in
 * index order, and FixWdt masks the MPHD and MAIN flags of a copy and reports whether anything
 * changed.
 */
#include "world/wdt_fix.h"

#include <cstring>

#include "formats/adt_layout.h"
#include "formats/chunk_reader.h"

namespace qvt::modern::adt {
namespace {

using assets::common::LoadU32LE;
using assets::common::ReversedTag;
namespace wdt_layout = structure::adt::wdt;
namespace entry = structure::adt::wdt::tile_entry;

constexpr size_t kMphdFlags = wdt_layout::kHeaderFlags;
constexpr size_t kMain = wdt_layout::kTiles;
constexpr size_t kTiles = wdt_layout::kTileCount;
constexpr size_t kEntryBytes = entry::kSize;
constexpr size_t kWholeWdt = wdt_layout::kWholeSize;

bool StartsWithVersion(std::span<const uint8_t> file) {
  return file.size() >= 4 && LoadU32LE(file.data()) == ReversedTag("MVER");
}

}  // namespace

bool FirstPresentTile(std::span<const uint8_t> wdt, uint32_t& x, uint32_t& y) {
  if (wdt.size() < kWholeWdt || !StartsWithVersion(wdt)) return false;
  for (uint32_t i = 0; i < kTiles; ++i) {
    if ((wdt[kMain + kEntryBytes * i + entry::kFlags] & entry::kFlagPresent) != 0) {
      // Index i is y * 64 + x: i = 130 gives x = 2, y = 2.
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
  // Stops at the last whole entry that lies inside both the file and the MAIN table.
  for (size_t at = kMain; at + kEntryBytes <= fixed.size() && at < kWholeWdt; at += kEntryBytes) {
    fixed[at + entry::kFlags] &= entry::kFlagPresent;
  }
  // The copy has the input's size, so comparing wdt.size() bytes covers all of it.
  if (std::memcmp(fixed.data(), wdt.data(), wdt.size()) == 0) {
    out.clear();
    return false;
  }
  out = std::move(fixed);
  return true;
}

}  // namespace qvt::modern::adt
