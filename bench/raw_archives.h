#pragma once
// The archive library on its own, as the references of the store benchmarks use it.

#include <StormLib.h>

#include <string>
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

}  // namespace qvt::bench
