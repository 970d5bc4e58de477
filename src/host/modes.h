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

}  // namespace qvt::host
