/*
 * Reads settings by key, first from the environment and then from a key=value file parsed once,
 * and turns the text into flags, clamped numbers or byte counts. ParseConfigText cuts the text
 * into reads of at most 511 characters, each ended by a NUL if one appears, and ParseLine turns
 * each read into one entry. ReadEnv is the single lookup the public readers share: a value must
 * fit the caller's buffer with its terminator, or it counts as absent. Env, U64, U32, Flag and
 * BytesMbKb call it with small fixed buffers.
 */
#include "core/config.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/env.h"
#include "platform/file_reader.h"
#include "platform/files.h"

namespace qvt::config {
namespace {

constexpr size_t kLineBuffer = 512;
constexpr size_t kBoolBuffer = 16;
constexpr size_t kNumberBuffer = 32;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void ParseLine(std::string_view line, std::map<std::string, std::string>& entries) {
  size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  // Blank lines and lines whose first non-blank character is # or ; are skipped.
  if (pos == line.size() || line[pos] == '#' || line[pos] == ';') return;
  // A line feed or NUL ends the text of the line like its end does.
  const std::string_view rest = line.substr(pos);
  const size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view key = rest.substr(0, eq);
  while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
  if (key.empty()) return;
  std::string_view value = rest.substr(eq + 1);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  // Trailing carriage returns and line feeds go too, so a file with CRLF line ends yields the same
  // values.
  while (!value.empty() && (IsBlank(value.back()) || value.back() == '\r' || value.back() == '\n')) {
    value.remove_suffix(1);
  }
  // emplace leaves an existing key alone, so the first line naming a key wins over later ones.
  entries.emplace(std::string(key), std::string(value));
}

// The map is built once and never destroyed: settings are read from background threads
// until the process ends.
const std::map<std::string, std::string>& CfgFile() {
  static const auto* entries = [] {
    auto* map = new std::map<std::string, std::string>();
    platform::FileReader file;
    // The working folder is tried before its parent.
    if (file.Open("Quorvantis.cfg") || file.Open("..\\Quorvantis.cfg")) {
      // A read that fails midway leaves the text that came before it.
      std::vector<uint8_t> text;
      file.ReadInto(0, static_cast<size_t>(file.Size()), text);
      *map = ParseConfigText({reinterpret_cast<const char*>(text.data()), text.size()});
    }
    return map;
  }();
  return *entries;
}

bool ReadEnv(const char* key, char* buffer, size_t size) {
  if (key == nullptr || buffer == nullptr || size == 0) return false;
  // An empty environment value, or one too long for the buffer, falls through to the file rather
  // than failing.
  if (auto value = platform::GetEnv(key); value && !value->empty() && value->size() < size) {
    std::memcpy(buffer, value->c_str(), value->size() + 1);
    return true;
  }
  const auto& entries = CfgFile();
  const auto it = entries.find(key);
  // A value needs its length plus one bytes: in the 16-byte flag buffer a 15-character value fits
  // and a 16-character one is treated as unset.
  if (it == entries.end() || it->second.empty() || it->second.size() + 1 > size) return false;
  std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  return true;
}

}  // namespace

std::map<std::string, std::string> ParseConfigText(std::string_view text) {
  std::map<std::string, std::string> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    // One read takes at most 511 characters, up to and including the line feed.
    size_t end = pos;
    // Example: a 600-character line read from position 0 stops at 511, and the remaining 89
    // characters are parsed as a line of their own.
    const size_t limit = std::min(text.size(), pos + (kLineBuffer - 1));
    while (end < limit && text[end] != '\n') ++end;
    if (end < limit) ++end;  // include the line feed
    std::string_view line = text.substr(pos, end - pos);
    // A NUL byte ends the line as the C string of the reader would.
    if (const size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    ParseLine(line, entries);
    pos = end;
  }
  return entries;
}

bool ParseUnsigned(const char* text, uint64_t* value) {
  if (text == nullptr) return false;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // The sign is only stepped over for the digit test; strtoull still parses from the start, so
  // "-1" wraps to 2^64 - 1.
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (end == text) return false;
  *value = static_cast<uint64_t>(parsed);
  return true;
}

bool IsOffCharacter(char c) { return c == '0' || c == 'F' || c == 'N' || c == 'f' || c == 'n'; }

bool Raw(const char* key, char* buffer, size_t size) { return ReadEnv(key, buffer, size); }

bool Env(const char* key, bool defaultValue) {
  char buffer[kBoolBuffer];
  if (!ReadEnv(key, buffer, sizeof buffer)) return defaultValue;
  // Only a first character of 0, F, N, f or n reads as off; any other text reads as on.
  return !IsOffCharacter(buffer[0]);
}

uint64_t U64(const char* key, uint64_t defaultValue, uint64_t lower, uint64_t upper) {
  char buffer[kNumberBuffer];
  uint64_t value = 0;
  if (!ReadEnv(key, buffer, sizeof buffer) || !ParseUnsigned(buffer, &value)) return defaultValue;
  // Out-of-range numbers are clamped to the nearer bound rather than replaced by the default.
  if (value < lower) return lower;
  if (value > upper) return upper;
  return value;
}

uint32_t U32(const char* key, uint32_t defaultValue, uint32_t lower, uint32_t upper) {
  return static_cast<uint32_t>(U64(key, defaultValue, lower, upper));
}

bool Truthy(const char* text, bool defaultValue) {
  if (text == nullptr || text[0] == '\0') return defaultValue;
  return !IsOffCharacter(text[0]);
}

bool Flag(const char* key, const char* markerPath) {
  char buffer[kBoolBuffer];
  // A flag is on unless its key reads as off or the marker file exists.
  if (ReadEnv(key, buffer, sizeof buffer) && IsOffCharacter(buffer[0])) return false;
  if (markerPath != nullptr && platform::FileAttributes(markerPath) != platform::kInvalidAttributes) {
    return false;
  }
  return true;
}

uint32_t BytesMbKb(const char* mbKey, const char* kbKey, uint32_t defaultBytes, uint32_t lowerKb,
                   uint32_t upperKb) {
  char buffer[kNumberBuffer];
  uint64_t value = 0;
  if (ReadEnv(mbKey, buffer, sizeof buffer) && ParseUnsigned(buffer, &value) &&
      value <= UINT64_MAX / 1024) {
    const uint64_t kb = value * 1024;
    if (kb >= lowerKb && kb <= upperKb) return static_cast<uint32_t>(value * 1048576ull);
  }
  // The KB key is consulted only when the MB key is unset, unreadable or outside the limits.
  if (ReadEnv(kbKey, buffer, sizeof buffer) && ParseUnsigned(buffer, &value) && value >= lowerKb &&
      value <= upperKb) {
    return static_cast<uint32_t>(value * 1024ull);
  }
  return defaultBytes;
}

}  // namespace qvt::config
