/*
 * POSIX versions of the file services. Each turns "\" into "/" through NativePath, then leaves
 * errno as the failing system call set it.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace qvt::platform {

std::string NativePath(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

uint32_t FileAttributes(std::string_view path) {
  struct stat st {};
  if (stat(NativePath(path).c_str(), &st) != 0) return kInvalidAttributes;
  // A folder reports only the directory bit, never read-only.
  if (S_ISDIR(st.st_mode)) return kAttributeDirectory;
  uint32_t attributes = kAttributeNormal;
  // Read-only replaces Normal rather than adding to it: mode 0444 gives 0x01 and 0644 gives 0x80.
  // Any write bit, even other users', counts as writable.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes = kAttributeReadOnly;
  return attributes;
}

bool CreateFolder(std::string_view path) {
  return mkdir(NativePath(path).c_str(), 0755) == 0;
}

std::string FullPath(std::string_view path) {
  std::string native = NativePath(path);
  // An empty path becomes the working folder itself.
  if (native.empty() || native[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return native;
    native = native.empty() ? std::string(cwd) : std::string(cwd) + "/" + native;
  }
  // Resolves "." and ".." by name only. With a working folder of "/home/u", "a/../b" gives
  // "/home/u/b".
  std::string full = std::filesystem::path(native).lexically_normal().string();
  // A trailing separator stays only where the path had one ("a/." names the folder "a").
  if (full.size() > 1 && full.back() == '/' && native.back() != '/') full.pop_back();
  return full;
}

namespace {

// Two names of one file share a device and an inode number.
bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool SameFile(std::string_view a, std::string_view b) {
  struct stat first {};
  struct stat second {};
  return stat(NativePath(a).c_str(), &first) == 0 && stat(NativePath(b).c_str(), &second) == 0 &&
         SameNode(first, second);
}

bool IsStandardOutput(std::string_view path) {
  struct stat named {};
  struct stat out {};
  // fstat of descriptor 1 sees what standard output really is, including a redirected file.
  return stat(NativePath(path).c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && SameNode(named, out);
}

bool RemoveFile(std::string_view path) { return unlink(NativePath(path).c_str()) == 0; }

std::FILE* OpenFile(std::string_view path, const char* mode) {
  return std::fopen(NativePath(path).c_str(), mode);
}

}  // namespace qvt::platform
