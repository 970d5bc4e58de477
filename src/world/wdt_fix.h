#pragma once
// A map's WDT: which of the 64 x 64 terrain tiles exist (MAIN) and map-wide flags (MPHD).
// Newer files set flag bits the legacy client reads differently.

#include <cstdint>
#include <span>
#include <vector>

namespace qvt::modern::adt {

// x and y of the first tile (in index order i = y * 64 + x) whose MAIN flags have bit 0;
// false when none has, or the file is shorter than a whole WDT or does not start with MVER.
bool FirstPresentTile(std::span<const uint8_t> wdt, uint32_t& x, uint32_t& y);

// Keeps MPHD flag bits 0 to 3 (0, 1 and 3 for maps with split tiles, whose merged tiles
// carry 8-bit alpha maps) and bit 0 of the low byte of every whole MAIN entry. True with the
// masked copy in `out` when it differs from the input; false with `out` empty when nothing
// changed, or untouched when the input is shorter than 60 bytes or does not start with MVER.
bool FixWdt(std::span<const uint8_t> wdt, bool splitTiles, std::vector<uint8_t>& out);

}  // namespace qvt::modern::adt
