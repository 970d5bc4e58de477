// Feeds arbitrary bytes to the ".anim" unwrapping transform: a claimed result must be the
// record's payload, lying inside the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "models/anim_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  const std::span<const uint8_t> input(data, size);
  if (!qvt::scripts::hostext::modern_anim::TransformAnim("Creature\\Foo\\Foo0000-00.anim", input, out)) {
    return 0;
  }
  if (out.size() + 8 > size || (!out.empty() && std::memcmp(out.data(), data + 8, out.size()) != 0)) std::abort();
  return 0;
}
