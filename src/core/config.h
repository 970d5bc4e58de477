#pragma once
// Settings by key: the environment first, then the configuration file "Quorvantis.cfg"
// in the working folder or, failing that, one folder up. Every failure ends in the
// caller's default; nothing here logs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qvt::config {

// Looks `key` up into `buffer` of `size` bytes. True when set: the value, NUL-terminated,
// is then in the buffer. An empty value, or one that does not fit with its NUL, is unset.
bool Raw(const char* key, char* buffer, size_t size);

// Boolean setting (16-byte buffer): off when the value starts with 0, F, N, f or n.
bool Env(const char* key, bool defaultValue);

// Decimal settings (32-byte buffer), clamped to [lower, upper]. U32 clamps the 64-bit
// number before narrowing.
uint64_t U64(const char* key, uint64_t defaultValue, uint64_t lower, uint64_t upper);
uint32_t U32(const char* key, uint32_t defaultValue, uint32_t lower, uint32_t upper);

// Boolean of a text in hand: null or empty gives the default.
bool Truthy(const char* text, bool defaultValue);

// A switch that is on by default: off when the key says off or the marker path exists.
bool Flag(const char* key, const char* markerPath);

// A byte size from a MiB key or else a KiB key, bounds in KiB, rejected when out of bounds.
uint32_t BytesMbKb(const char* mbKey, const char* kbKey, uint32_t defaultBytes,
                   uint32_t lowerKb, uint32_t upperKb);

// The rules of the file format, apart from any file: key = value lines, "#" and ";"
// comments at the start of a line, first line for a key wins. Lines are taken in reads of
// at most 511 characters, as the file reader does.
std::map<std::string, std::string> ParseConfigText(std::string_view text);

// The standard unsigned decimal conversion (strtoull rules, base 10). False when no digit.
bool ParseUnsigned(const char* text, uint64_t* value);

// Whether a boolean value's first character switches it off.
bool IsOffCharacter(char c);

}  // namespace qvt::config
