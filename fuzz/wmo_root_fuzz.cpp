// Feeds arbitrary bytes to the WMO root translation with a resolver that resolves some
// FileDataIDs, refuses others and names an empty path for a few. Every translated root must
// hold the legacy chunks in the legacy order and texture fields inside its MOTX.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/log.h"
#include "fixtures/wmo_validator.h"
#include "world/wmo_root.h"

namespace {

bool FakeResolve(void*, uint32_t fileDataId, std::string& path) {
  if (fileDataId % 5 == 0) return false;
  if (fileDataId % 7 == 0) return true;  // "resolved" to nothing
  path = "world\\t" + std::to_string(fileDataId % 64) + (fileDataId % 3 == 0 ? ".m2" : ".blp");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvt::log::SetMinLevel(qvt::log::Level::Off), true);
  (void)quiet;
  const qvt::modern::assets::wmo::ResolveCtx ctx{&FakeResolve, nullptr};
  std::vector<uint8_t> out = {0xEE};
  if (!qvt::modern::assets::wmo::TranslateWmoRoot(std::span<const uint8_t>(data, size), ctx, out)) {
    if (out.size() != 1 || out[0] != 0xEE) std::abort();
    return 0;
  }
  const std::string problem = qvt::fixtures::wmo::CheckRoot(out, qvt::fixtures::wmo::Check::kStructural);
  if (!problem.empty()) {
    std::fprintf(stderr, "translated root fails: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
