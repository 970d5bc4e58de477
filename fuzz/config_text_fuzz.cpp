// Configuration-file text -> key/value map. Keys are never empty and never start or end
// with a blank; values never start or end with one, nor end with a line break.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : qvt::config::ParseConfigText(text)) {
    if (key.empty() || IsBlank(key.front()) || IsBlank(key.back())) std::abort();
    if (key.front() == '#' || key.front() == ';') std::abort();
    if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                           value.back() == '\r' || value.back() == '\n')) {
      std::abort();
    }
  }
  return 0;
}
