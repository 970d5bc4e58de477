#pragma once
// A map's WDL: the low-resolution far terrain, a MARE height chunk per tile found through
// the MAOF offset table. Newer files add chunks (MAOE after each MARE, among others) that
// the legacy client does not expect.

#include <cstdint>
#include <span>
#include <vector>

namespace qvt::modern::adt {

// Rewrites a WDL holding chunks outside the legacy set (MVER, MWMO, MWID, MODF, MAOF, MARE,
// MAHO) as MVER, empty MWMO/MWID/MODF, MAOF and each tile's MARE (and MAHO) copied once.
// True with `out` replaced; false with `out` untouched when the file is rejected, needs no
// change, or would grow beyond its own size plus 64 KiB (MAOF entries may all point at one
// large MARE: a legacy WDL never needs more than its input and a few headers).
bool FixWdl(std::span<const uint8_t> wdl, std::vector<uint8_t>& out);

}  // namespace qvt::modern::adt
