#pragma once
// ASCII case folding, the one copy every layer uses (the platform layer included: it has no
// dependencies). Only 'A' to 'Z' change; every other byte, those from 0x80 up included,
// stays as it is. That is also what the standard tolower does in the default ("C") locale,
// which is how the client and its file names fold case.

#include <cstddef>
#include <string>
#include <string_view>

namespace qvt::modern::assets::common {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline void AsciiLowerInPlace(std::string& text) {
  for (char& c : text) c = AsciiLower(c);
}

inline std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  AsciiLowerInPlace(lowered);
  return lowered;
}

// True when a and b are equal but for the case of ASCII letters.
constexpr bool AsciiIEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// True when text ends with suffix, ASCII letters compared without regard to case.
constexpr bool AsciiEndsWithI(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         AsciiIEquals(text.substr(text.size() - suffix.size()), suffix);
}

// A game path in the form name tests run on: every "/" as "\", ASCII letters in lower case.
// It has the path's length, so positions in it are positions in the path.
inline std::string LoweredGamePath(std::string_view path) {
  std::string lowered(path);
  for (char& c : lowered) c = c == '/' ? '\\' : AsciiLower(c);
  return lowered;
}

}  // namespace qvt::modern::assets::common
