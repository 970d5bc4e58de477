#pragma once
// The host's command line. Options match whole arguments exactly (case-sensitive); every
// other argument is ignored, and an option that lacks its value is ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvt::host {

inline constexpr const char* kDefaultProvideOut = "provided.bin";

struct CommandLine {
  std::optional<std::string> dataDir;  // "--data", the last one wins
  uint32_t clientPid = 0;              // "--client-pid"; 0 when absent or not a number
  bool console = false;                // "--console"
  bool consoleOpens = false;           // "--console-opens"
  // "--provide" name with the output file of the "--out" after it.
  std::vector<std::pair<std::string, std::string>> provides;
  std::optional<std::string> bakeOut;   // "--bake", the last one wins
  uint32_t jobs = 0;                    // "--jobs"; 0 when absent, not a number or 0
  std::optional<std::string> manifest;  // "--manifest", the last one wins
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// Unsigned decimal as a 32-bit strtoul reads it: saturates at 4,294,967,295, a leading "-"
// negates modulo 2^32, text without digits gives 0.
uint32_t ParseClientPid(const char* text);

// The folder part of a path: the text before its last "\" or "/"; unchanged without one.
std::string CutAtLastSeparator(const std::string& path);

// The client root of a data folder: the folder part (CutAtLastSeparator). A bare relative
// folder name ("Data") lies in the working folder, so its client root is "."; "." and ".."
// have no folder part to cut and stay as they are.
std::string ClientRootOf(const std::string& dataDir);

}  // namespace qvt::host
