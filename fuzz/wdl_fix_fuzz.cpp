// Feeds FixWdl arbitrary files. A reshaped WDL never grows past its input plus 64 KiB, and
// every MAOF offset it writes points at a MARE chunk of the output.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fixtures/terrain_validator.h"
#include "world/wdl_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out = {0x5A};
  const std::span<const uint8_t> wdl(data, size);
  if (!qvt::modern::adt::FixWdl(wdl, out)) {
    if (out.size() != 1 || out[0] != 0x5A) std::abort();  // a declined fix leaves the output alone
    return 0;
  }
  if (out.size() > size + 65536) std::abort();
  for (const auto& problem : qvt::fixtures::ValidateLegacyWdl(out)) {
    (void)problem;
    std::abort();
  }
  return 0;
}
