#pragma once
// The ways the host runs once started.

#include <string>
#include <utility>
#include <vector>

namespace qvt::host {

using ProvideList = std::vector<std::pair<std::string, std::string>>;

// Produces each named file once and writes it to its output file. Returns 0, 1 or 2.
int RunProvideMode(const ProvideList& entries);

// Serves the client over shared memory until it ends. Returns 0 or 1.
int RunServeMode();

struct BakeRequest {
  std::string out;       // an archive when its name ends in ".mpq", else a folder
  uint32_t jobs = 0;     // producing threads; 0: one per processor
  std::string manifest;  // empty: none
};

// Produces every name of the client's modern layer once, as serve mode would serve it, and
// writes the results into one archive or folder. Returns 0 (written), 1 (nothing to bake) or
// 2 (the output cannot be written).
int RunBakeMode(const BakeRequest& request);

// What each mode leaves behind when an ending signal stops the process, taken away on the
// signal watcher's thread while the mode's own threads go on; they never get back to work
// that could leave something again. Each does nothing when its mode has nothing to undo.
// Serve mode: the session's names, as at the client's end. Provide mode: the temporary
// file of an output being written. Bake mode: the temporary archive or folder and manifest.
void EndServeModeOnSignal();
void EndProvideModeOnSignal();
void EndBakeModeOnSignal();

}  // namespace qvt::host
