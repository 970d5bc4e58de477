// Feeds arbitrary bytes to the WMO group translation. A rejected group leaves the output
// untouched; every other result, changed or not, must pass the legacy group checks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fixtures/wmo_validator.h"
#include "world/wmo_group.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out = {0xEE};
  const bool changed = qvt::modern::assets::wmo::TranslateWmoGroup(std::span<const uint8_t>(data, size), out);
  if (out.size() == 1 && out[0] == 0xEE) {
    if (changed) std::abort();
    return 0;  // rejected
  }
  const std::string problem = qvt::fixtures::wmo::CheckGroup(out, qvt::fixtures::wmo::Check::kStructural);
  if (!problem.empty()) {
    std::fprintf(stderr, "translated group fails: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
