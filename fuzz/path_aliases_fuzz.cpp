// Random paths over a small alphabet that reaches every alias family: the alias list never
// holds the request, a duplicate or an empty name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "host/path_aliases.h"

namespace {

// Each input byte picks a token, so short inputs build long, family-shaped paths.
constexpr const char* kTokens[] = {
    "Item\\ObjectComponents\\", "item/objectcomponents/", "Item\\TextureComponents\\",
    "Collections\\", "Collection\\", "Head\\", "\\", "/", "_", ";", " ", "\t", ".", ".m2",
    ".MDX", ".skin", ".blp", ".TGA", "Hu", "M", "f", "u", "U", "0", "7", "a", "Z", "_u_",
};
constexpr size_t kTokenCount = sizeof(kTokens) / sizeof(kTokens[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string request;
  for (size_t i = 0; i < size && i < 64; ++i) request += kTokens[data[i] % kTokenCount];
  const auto aliases = qvt::host::BuildPathAliases(request);
  std::unordered_set<std::string> seen;
  for (const std::string& alias : aliases) {
    if (alias.empty() || alias == request || !seen.insert(alias).second) std::abort();
  }
  return 0;
}
