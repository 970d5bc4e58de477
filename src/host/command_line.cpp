#include "host/command_line.h"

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
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  const auto narrow = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - narrow) : narrow;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    const bool hasValue = i + 1 < argc && argv[i + 1] != nullptr;
    if (std::strcmp(arg, "--data") == 0) {
      if (hasValue) cl.dataDir = argv[++i];
    } else if (std::strcmp(arg, "--client-pid") == 0) {
      if (hasValue) cl.clientPid = ParseClientPid(argv[++i]);
    } else if (std::strcmp(arg, "--console") == 0) {
      cl.console = true;
    } else if (std::strcmp(arg, "--console-opens") == 0) {
      cl.consoleOpens = true;
    } else if (std::strcmp(arg, "--provide") == 0) {
      if (hasValue) cl.provides.emplace_back(argv[++i], kDefaultProvideOut);
    } else if (std::strcmp(arg, "--bake") == 0) {
      if (hasValue) cl.bakeOut = argv[++i];
    } else if (std::strcmp(arg, "--jobs") == 0) {
      if (hasValue) cl.jobs = ParseClientPid(argv[++i]);
    } else if (std::strcmp(arg, "--manifest") == 0) {
      if (hasValue) cl.manifest = argv[++i];
    } else if (std::strcmp(arg, "--out") == 0) {
      // Before any "--provide" the option is ignored and its value is not consumed.
      if (hasValue && !cl.provides.empty()) cl.provides.back().second = argv[++i];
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
  if (dataDir.find_first_of("\\/") != std::string::npos) return CutAtLastSeparator(dataDir);
  if (dataDir.empty() || dataDir == "." || dataDir == "..") return dataDir;
  return ".";
}

}  // namespace qvt::host
