#pragma once
// File-system services. Every path argument accepts "\" as well as "/" separators.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qvt::platform {

// File attribute bits with their Win32 meanings.
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kAttributeReadOnly = 0x01u;
inline constexpr uint32_t kAttributeDirectory = 0x10u;
inline constexpr uint32_t kAttributeNormal = 0x80u;

// The attributes of a file-system entry, kInvalidAttributes when it does not exist.
uint32_t FileAttributes(std::string_view path);

// Creates one folder (no parents). False when it could not be created, also when it exists.
bool CreateFolder(std::string_view path);

// The path in the host file system's own form ("\" turned into "/").
std::string NativePath(std::string_view path);

// fopen over a path in either separator form.
std::FILE* OpenFile(std::string_view path, const char* mode);

// Flushes the stream and cuts its file to zero bytes. False when the file could not be cut.
bool TruncateFile(std::FILE* file);

}  // namespace qvt::platform
