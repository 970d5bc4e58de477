#pragma once
// The host's start-up: command line, data folder, console decision, log and start-up
// lines, then one of the two modes.

namespace qvt::host {

// Runs the host and returns its exit status.
int RunHost(int argc, const char* const* argv);

}  // namespace qvt::host
