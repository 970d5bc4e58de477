#pragma once
// How many characters of a name a log line shows through "%.*s": the name's own length,
// capped where the log cuts a message anyway (or at a caller's tighter limit), and never
// past what printf's int precision holds.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string_view>

namespace qvt::core::log {

inline constexpr size_t kShownNameChars = 1024;  // the log's message buffer

inline int ShownLength(std::string_view name, size_t limit = kShownNameChars) {
  return static_cast<int>(std::min({name.size(), limit, static_cast<size_t>(INT_MAX)}));
}

}  // namespace qvt::core::log
