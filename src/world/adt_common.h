#pragma once
// Pieces the terrain and world-object translators share: the FileDataID resolver they are
// handed, the terrain chunk writer and the map from modern liquid types to legacy ones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::modern::adt {

// The FileDataID resolver a caller passes in. `fn` may be null: then nothing resolves.
struct ResolveCtx {
  bool (*fn)(void* user, uint32_t fileDataId, std::string& path) = nullptr;
  void* user = nullptr;

  // True for an id other than 0 that the function resolves to a non-empty path.
  bool Resolve(uint32_t fileDataId, std::string& path) const {
    if (fileDataId == 0 || fn == nullptr) return false;
    std::string found;
    if (!fn(user, fileDataId, found) || found.empty()) return false;
    path = std::move(found);
    return true;
  }
};

// The terrain code's output: a growing byte vector with little-endian appends.
struct Out {
  std::vector<uint8_t> bytes;

  void u32(uint32_t value);
  // Writes tag, size and `size` bytes from `data` (zeros when `data` is null); returns the
  // offset of the tag.
  size_t chunk(uint32_t tag, const void* data, uint32_t size);
};

// The length of a file name as log lines show it with "%.*s" (the log cuts lines anyway).
inline int ShownLength(std::string_view name) { return static_cast<int>(name.size() < 1024 ? name.size() : 1024); }

// Modern liquid types as the legacy client knows them: water 2, ocean-like 4, magma and
// slime 7, the legacy range 1 to 21 kept, everything else 5.
uint32_t MapWmoLiquidType(uint32_t type);

}  // namespace qvt::modern::adt
