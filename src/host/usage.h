#pragma once
// The texts of "--help" and "--version".

#include <string>

namespace qvt::host {

// Modes with their command lines, every option, the settings with their defaults and
// accepted values, the exit statuses and where the log goes.
std::string UsageText();

// The program's name, version and build (compiler, build type).
std::string VersionText();

}  // namespace qvt::host
