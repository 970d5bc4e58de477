#include "data/mpq_names.h"

#include <algorithm>

#include "formats/ascii.h"

namespace qvt::host::mpq {
namespace {

bool IsDotsAndBlanks(std::string_view component) {
  return std::all_of(component.begin(), component.end(),
                     [](char c) { return c == '.' || c == ' '; });
}

// Three-way comparison of two byte strings as unsigned values, a proper prefix first.
int CompareBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Calls fn with each non-empty line of a listfile text (a line ends at every CR or LF).
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  // The next CR and the next LF are each looked for again only once passed (a search for
  // either of two bytes goes a byte at a time; a search for one byte is a fast scan).
  size_t nextCr = text.find('\r');
  size_t nextLf = text.find('\n');
  size_t start = 0;
  while (start < text.size()) {
    if (nextCr < start) nextCr = text.find('\r', start);
    if (nextLf < start) nextLf = text.find('\n', start);
    const size_t end = std::min({nextCr, nextLf, text.size()});
    if (end > start) fn(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string LowerAscii(std::string_view text) { return modern::assets::common::AsciiLowered(text); }

std::string NormalizeName(std::string_view name) {
  std::string normalized(name);
  std::replace(normalized.begin(), normalized.end(), '/', '\\');
  const size_t first = normalized.find_first_not_of('\\');
  normalized.erase(0, first == std::string::npos ? normalized.size() : first);
  return normalized;
}

bool IsSafeGameName(std::string_view name) { return IsSafeNormalizedName(NormalizeName(name)); }

bool IsSafeNormalizedName(std::string_view normalized) {
  if (normalized.empty()) return false;
  if (normalized.find(':') != std::string_view::npos) return false;
  if (normalized.find('\0') != std::string_view::npos) return false;
  // "name\" names a folder: on the file systems the game was written for it is no file.
  if (normalized.back() == '\\') return false;
  size_t start = 0;
  while (start <= normalized.size()) {
    size_t end = normalized.find('\\', start);
    if (end == std::string::npos) end = normalized.size();
    const std::string_view component = normalized.substr(start, end - start);
    if (!component.empty() && IsDotsAndBlanks(component)) return false;
    start = end + 1;
  }
  return true;
}

bool IsArchiveIndexName(std::string_view normalized) {
  constexpr size_t kDigits = 8;
  if (normalized.find('\\') != std::string_view::npos) return false;
  if (normalized.size() < 4 + kDigits + 1) return false;
  if (LowerAscii(normalized.substr(0, 4)) != "file") return false;
  for (size_t i = 4; i < 4 + kDigits; ++i) {
    if (normalized[i] < '0' || normalized[i] > '9') return false;
  }
  return normalized[4 + kDigits] == '.';
}

bool PatchNameBefore(std::string_view a, std::string_view b) {
  const int folded = CompareBytes(LowerAscii(a), LowerAscii(b));
  if (folded != 0) return folded > 0;
  return CompareBytes(a, b) > 0;
}

std::vector<std::string> SplitListfile(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&lines](std::string_view line) { lines.push_back(NormalizeName(line)); });
  return lines;
}

std::vector<std::string> ItemListfileLines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&lines](std::string_view line) {
    // Normalising drops the leading separators and turns "/" into "\".
    const size_t lead = line.find_first_not_of("\\/");
    if (lead != std::string_view::npos && line.size() - lead >= 5 &&
        LowerAscii(line.substr(lead, 4)) == "item" &&
        (line[lead + 4] == '\\' || line[lead + 4] == '/')) {
      lines.push_back(NormalizeName(line));
    }
  });
  return lines;
}

}  // namespace qvt::host::mpq
