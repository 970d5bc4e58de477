#pragma once
// File-system services. Every path argument accepts "\" as well as "/" separators.
// Every function may be called from several threads at once, on different streams.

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
// Thread-safe. On kInvalidAttributes, LastErrorCode is stat's errno (ENOENT, EACCES, ...).
uint32_t FileAttributes(std::string_view path);

// Creates one folder (no parents). False when it could not be created, also when it exists.
// Thread-safe. On false, LastErrorCode is mkdir's errno (EEXIST, ENOENT for no parent, ...).
bool CreateFolder(std::string_view path);

// The path in the host file system's own form ("\" turned into "/").
// Thread-safe; cannot fail.
std::string NativePath(std::string_view path);

// The absolute form of a path, as GetFullPathName makes it: a relative path is taken from
// the working folder, and "." and ".." components are resolved by name (links are not
// followed; the path need not exist). In the host file system's own form.
// Thread-safe. When the working folder cannot be read, the path in its own form
// (LastErrorCode: getcwd's errno).
std::string FullPath(std::string_view path);

// True when both paths lead to one existing file or folder, links followed: one file by two
// names (a link, a hard link, another spelling of the path).
// Thread-safe. False also when either cannot be found (LastErrorCode: stat's errno).
bool SameFile(std::string_view a, std::string_view b);

// True when the path leads to the file, pipe or device that is this process's standard
// output (such as "/dev/stdout", or the file that standard output was redirected to).
// Thread-safe.
bool IsStandardOutput(std::string_view path);

// Removes a file's name (what is open stays readable and writable through its handle).
// Thread-safe. On false, LastErrorCode is unlink's errno (ENOENT, EACCES, EISDIR, ...).
bool RemoveFile(std::string_view path);

// fopen over a path in either separator form.
// Thread-safe. Null on failure, LastErrorCode being fopen's errno.
std::FILE* OpenFile(std::string_view path, const char* mode);

}  // namespace qvt::platform
