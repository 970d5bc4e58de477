#pragma once
// Request profiling: per-request traces, the statistics window and its report lines.

namespace qvt::host::profile {

// The start-up line "host-prof: enabled=... interval_s=... slow_ms=... samples=5".
void LogSettings();

}  // namespace qvt::host::profile
