/*
 * Writes the start-up profiling settings line, its values fixed in the call.
 */
#include "host/profile.h"

#include "host/log.h"

namespace qvt::host::profile {

void LogSettings() { qvt::core::log::Printf("host-prof: enabled=%u interval_s=%u slow_ms=%u samples=%zu", 1u, 30u, 25u, static_cast<size_t>(5)); }

}  // namespace qvt::host::profile
