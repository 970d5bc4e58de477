#pragma once
// The two ways the host runs once started.

#include <string>
#include <utility>
#include <vector>

namespace qvt::host {

using ProvideList = std::vector<std::pair<std::string, std::string>>;

// Produces each named file once and writes it to its output file. Returns 0, 1 or 2.
int RunProvideMode(const ProvideList& entries);

// Serves the client over shared memory until it ends. Returns 0 or 1.
int RunServeMode();

// What each mode leaves behind when an ending signal stops the process, taken away on the
// signal watcher's thread while the mode's own threads go on; they never get back to work
// that could leave something again. Each does nothing when its mode has nothing to undo.
// Serve mode: the session's names, as at the client's end. Provide mode: the temporary
// file of an output being written.
void EndServeModeOnSignal();
void EndProvideModeOnSignal();

}  // namespace qvt::host
