#pragma once
// The archive library on its own, as the references of the store benchmarks use it.

#include <StormLib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qvt::bench {

// Opens the archives directly with the flags the store opens them with (read-only, neither
// listfile nor attributes loaded); an archive that does not open is left out.
inline std::vector<HANDLE> OpenRawArchives(const std::vector<std::string>& paths) {
  std::vector<HANDLE> handles;
  for (const std::string& path : paths) {
    HANDLE handle = nullptr;
    constexpr DWORD kFlags = STREAM_FLAG_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES;
    if (SFileOpenArchive(path.c_str(), 0, kFlags, &handle)) {
      handles.push_back(handle);
    }
  }
  return handles;
}

// Writes `members` (name, bytes) in order into a new archive at `path` as a patch of the
// same kind as a bake's: format version 2, a name list and attributes (CRC32 and MD5),
// zlib-compressed members in 4 KiB sectors. False when the library refused.
inline bool WriteRawArchive(const std::string& path,
                            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
  // The library's create opens a file that exists (and closes descriptor 0 once when it
  // creates one itself).
  std::FILE* empty = std::fopen(path.c_str(), "wb");
  if (empty == nullptr) return false;
  std::fclose(empty);
  SFILE_CREATE_MPQ create{};
  create.cbSize = sizeof create;
  create.dwMpqVersion = MPQ_FORMAT_VERSION_2;
  create.dwFileFlags1 = MPQ_FILE_DEFAULT_INTERNAL;
  create.dwFileFlags2 = MPQ_FILE_DEFAULT_INTERNAL;
  create.dwAttrFlags = MPQ_ATTRIBUTE_CRC32 | MPQ_ATTRIBUTE_MD5;
  create.dwSectorSize = 0x1000;
  create.dwMaxFileCount = static_cast<DWORD>(std::max<size_t>(members.size() + 2, 16));
  HANDLE archive = nullptr;
  if (!SFileCreateArchive2(path.c_str(), &create, &archive)) return false;
  bool ok = true;
  for (const auto& [name, bytes] : members) {
    HANDLE file = nullptr;
    if (!SFileCreateFile(archive, name.c_str(), 0, static_cast<DWORD>(bytes.size()), 0, MPQ_FILE_COMPRESS, &file)) {
      ok = false;
      continue;
    }
    if (!bytes.empty() &&
        !SFileWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), MPQ_COMPRESSION_ZLIB)) {
      ok = false;
    }
    if (!SFileFinishFile(file)) ok = false;
  }
  return SFileCloseArchive(archive) && ok;
}

}  // namespace qvt::bench
