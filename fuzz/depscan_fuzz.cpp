// Feeds arbitrary bytes to the dependency scanner under each of the names that select a
// scan: the first input byte picks the name, the rest is the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "data/depscan.h"

namespace {

constexpr const char* kNames[] = {
    "World\\Maps\\Test\\Test_32_48.adt", "World\\Keep.wmo", "World\\Keep_000.wmo",
    "Creature\\Bear\\Bear.m2",          "Creature\\Bear\\Bear.MDX", "Item\\x.blp",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* name = kNames[data[0] % std::size(kNames)];
  std::vector<std::string> names;
  qvt::scripts::hostext::depscan::Scan(name, std::span<const uint8_t>(data + 1, size - 1), names);
  // Group names are bounded by 512, texture tables by 4096, name lists by the file size.
  if (names.size() > 4097 + size) std::abort();
  for (const std::string& found : names) {
    if (found.empty()) std::abort();
  }
  return 0;
}
