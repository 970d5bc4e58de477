#pragma once
// Modern liquid types as the legacy client knows them, for terrain (MH2O) and world-object
// group (MLIQ) liquids alike.

#include <cstdint>

namespace qvt::modern::adt {

// Water 2, ocean-like 4, magma and slime 7, the legacy range 1 to 21 kept, everything else 5.
uint32_t MapWmoLiquidType(uint32_t type);

}  // namespace qvt::modern::adt
