#pragma once
// Lines for the person at the console that the log keeps as well.

#include "core/log.h"

namespace qvt::host {

// Writes one line to standard error and the same message to the log at `level` (when the
// level is logged). Control bytes are masked in both, so a name from the command line or
// the file system stays one line and never drives a terminal.
// Thread-safe (one whole stdio write and one log line).
void Notice(log::Level level, const char* format, ...) QVT_PRINTF_FORMAT(2, 3);

}  // namespace qvt::host
