#pragma once
// The host's command line. Options match whole arguments exactly (case-sensitive); every
// other argument is ignored, and an option that lacks its value is ignored, so a launcher
// that passes more than the host knows still starts it. Each ignored argument is named in
// `ignored`, for the console and the log, and so are the bake options when no bake runs
// (without "--bake", or beside a "--provide", whose one-shot mode runs instead).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qvt::host {

inline constexpr const char* kDefaultProvideOut = "provided.bin";

enum class Option : uint8_t { Data, ClientPid, Console, ConsoleOpens, Provide, Out, Bake, Jobs, Manifest, Help, Version };

// One option: the parser's and the usage text's one description of it.
struct OptionSpec {
  const char* name;     // the whole argument
  Option option;
  const char* value;    // the value's name in the usage text; null when the option takes none
  const char* meaning;  // for the usage text
};

// Every option the host knows, in the order the usage text lists them.
std::span<const OptionSpec> KnownOptions();

// What the command line asks for instead of a run: the first of "--help", "-h" and
// "--version" given as an argument of its own (not as another option's value).
enum class InfoRequest : uint8_t { None, Help, Version };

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
  InfoRequest info = InfoRequest::None;
  // One line for each ignored argument, in command-line order.
  std::vector<std::string> ignored;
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
