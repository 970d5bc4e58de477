/*
 * Turns argv into a CommandLine by matching each argument against one option table, which also
 * feeds the usage text. Options that take a value consume the next argument, and that happens
 * before the option takes effect. Unknown, incomplete or misplaced arguments become lines in
 * `ignored`, kept in command-line order. Bake options are only judged once the whole line is read,
 * because a later --provide or --bake changes their fate. The client root helpers derive the
 * folder where game data is searched from the data folder.
 */
#include "host/command_line.h"

#include <cstddef>
#include <cstring>

namespace qvt::host {

uint32_t ParseClientPid(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after every digit, so the value never exceeds (2^32-1)*10+9 and cannot overflow 64
    // bits. Saturation returns at once, so "-99999999999" gives 4294967295, not a negated value.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  const auto narrow = static_cast<uint32_t>(value);
  // Negation wraps modulo 2^32: "-5" gives 4294967291, "-0" gives 0.
  return negative ? static_cast<uint32_t>(0u - narrow) : narrow;
}

namespace {

constexpr OptionSpec kOptionTable[] = {
    {"--data", Option::Data, "FOLDER",
     "The client's Data folder (default: the folder of the executable). The log is written "
     "there, and its parent, the client root, is where the game data is searched: the "
     "archives of Data and the loose patch folders Data/patch*.mpq. A trailing separator "
     "makes the folder itself the client root."},
    {"--client-pid", Option::ClientPid, "PID",
     "The client's process id. It numbers the session (without it, the host's own process "
     "id does), and a serving host ends when that process ends."},
    {"--console", Option::Console, nullptr,
     "Serve mode: print the ready line and the session line to standard output."},
    {"--console-opens", Option::ConsoleOpens, nullptr,
     "With --console, print one line for every file the client opens. Also switched on by "
     "QVT_HOST_CONSOLE_OPENS or a file or folder QuorvantisConsoleOpens.flag in the client "
     "root."},
    {"--provide", Option::Provide, "NAME",
     "One-shot mode: produce the file NAME, spelled as the client requests it, and write it "
     "to disk. Repeatable; the files are produced in order."},
    {"--out", Option::Out, "FILE",
     "The output file of the --provide before it (default: provided.bin in the working "
     "folder). An existing file is replaced whole."},
    {"--bake", Option::Bake, "OUT",
     "Bake mode: produce every file the host would serve from the client's modern layer (its "
     "loose patch folders and extra patch archives) once, as serve mode would serve it, and "
     "write them into the MPQ archive OUT (a name ending in .mpq, any case) or else the folder "
     "OUT, which must be empty or new. The client then reads them with no host running."},
    {"--jobs", Option::Jobs, "N",
     "Bake mode: produce on N threads (default and 0: one per processor). The output is the "
     "same whatever N."},
    {"--manifest", Option::Manifest, "FILE",
     "Bake mode: write one tab-separated line per name to FILE: the name, the folder or "
     "archive it came from, what was done with it, and its input and output byte counts."},
    {"--help", Option::Help, nullptr, "Print this text and exit."},
    {"-h", Option::Help, nullptr, "The same as --help."},
    {"--version", Option::Version, nullptr, "Print the version and the build and exit."},
};

// Linear scan with an exact, case-sensitive match; "-h" and "--help" are separate rows pointing at
// the same Option.
const OptionSpec* FindOption(const char* arg) {
  for (const OptionSpec& spec : kOptionTable) {
    if (std::strcmp(arg, spec.name) == 0) return &spec;
  }
  return nullptr;
}

}  // namespace

std::span<const OptionSpec> KnownOptions() { return kOptionTable; }

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  const auto ignore = [&cl](std::string line) { cl.ignored.push_back(std::move(line)); };
  // The bake options given, each with its place among the ignored lines: named when no bake
  // runs.
  std::vector<std::pair<size_t, std::string>> bakeOptions;
  // Starts at 1 to skip the program name; null entries are passed over.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    const OptionSpec* spec = FindOption(arg);
    if (spec == nullptr) {
      ignore(std::string("ignoring unknown argument ") + arg);
      continue;
    }
    // The next argument is taken as the value whatever it is, so "--data --console" sets the data
    // folder to "--console".
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Handled ahead of the general value path because there is no --provide entry yet for the file
    // to attach to.
    if (spec->option == Option::Out && cl.provides.empty()) {
      // Ignored, and its value is not consumed: the next argument counts on its own. One
      // that is no option would be ignored all the same; it is named here, once.
      if (value == nullptr) {
        ignore("ignoring option --out without its value");
      } else if (FindOption(value) != nullptr) {
        ignore("ignoring --out before any --provide");
      } else {
        ignore(std::string("ignoring --out ") + value + " before any --provide");
        // Consumes the value so it is not reported again as an unknown argument.
        ++i;
      }
      continue;
    }
    if (spec->value != nullptr) {
      if (value == nullptr) {
        ignore(std::string("ignoring option ") + arg + " without its value");
        continue;
      }
      ++i;
    }
    if (spec->option == Option::Bake || spec->option == Option::Jobs || spec->option == Option::Manifest) {
      // Records how many lines are ignored so far, so a later insertion lands at this option's
      // place in command-line order.
      bakeOptions.emplace_back(cl.ignored.size(), std::string(arg) + " " + value);
    }
    switch (spec->option) {
      case Option::Data: cl.dataDir = value; break;
      case Option::ClientPid: cl.clientPid = ParseClientPid(value); break;
      case Option::Console: cl.console = true; break;
      case Option::ConsoleOpens: cl.consoleOpens = true; break;
      case Option::Provide: cl.provides.emplace_back(value, kDefaultProvideOut); break;
      case Option::Out: cl.provides.back().second = value; break;
      case Option::Bake: cl.bakeOut = value; break;
      // Parsed like the pid, so "--jobs -1" gives 4294967295 threads requested.
      case Option::Jobs: cl.jobs = ParseClientPid(value); break;
      case Option::Manifest: cl.manifest = value; break;
      case Option::Help:
        // Only the first of --help, -h and --version counts; later ones leave the request
        // unchanged.
        if (cl.info == InfoRequest::None) cl.info = InfoRequest::Help;
        break;
      case Option::Version:
        if (cl.info == InfoRequest::None) cl.info = InfoRequest::Version;
        break;
    }
  }
  // Bake options count only when --bake is given and no --provide is; otherwise each is reported
  // as ignored.
  if (!cl.provides.empty() || !cl.bakeOut) {
    const char* why = cl.provides.empty() ? " without --bake" : " beside --provide";
    // Inserts from the last recorded position backwards, so earlier positions stay valid. With
    // entries at 0 and 2, inserting at 2 first leaves position 0 unshifted.
    for (auto it = bakeOptions.rbegin(); it != bakeOptions.rend(); ++it) {
      cl.ignored.insert(cl.ignored.begin() + static_cast<std::ptrdiff_t>(it->first), "ignoring " + it->second + why);
    }
  }
  return cl;
}

std::string CutAtLastSeparator(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return path;
  return path.substr(0, cut);
}

std::string ClientRootOf(const std::string& dataDir) {
  // "C:\Game\Data" gives "C:\Game", and "Data\" gives "Data", which is how a trailing separator
  // makes the folder itself the root.
  if (dataDir.find_first_of("\\/") != std::string::npos) return CutAtLastSeparator(dataDir);
  // An empty name stays empty; callers such as ConsoleOpensWanted treat an empty root as having no
  // marker file.
  if (dataDir.empty() || dataDir == "." || dataDir == "..") return dataDir;
  return ".";
}

}  // namespace qvt::host
