#pragma once
// The FileDataID resolver the terrain and world-object translators are handed, and the name
// a texture takes when its FileDataID does not resolve.

#include <cstdint>
#include <string>
#include <utility>

namespace qvt::modern::adt {

// The FileDataID resolver a caller passes in. `fn` may be null: then nothing resolves.
struct ResolveCtx {
  bool (*fn)(void* user, uint32_t fileDataId, std::string& path) = nullptr;
  void* user = nullptr;

  // True for an id other than 0 that the function resolves to a non-empty path.
  bool Resolve(uint32_t fileDataId, std::string& path) const { return fileDataId != 0 && ResolveAny(fileDataId, path); }

  // The same, with the id passed on as it is, 0 included: world-object materials ask the
  // resolver for every texture id they hold.
  bool ResolveAny(uint32_t fileDataId, std::string& path) const {
    if (fn == nullptr) return false;
    std::string found;
    if (!fn(user, fileDataId, found) || found.empty()) return false;
    path = std::move(found);
    return true;
  }
};

// A texture the legacy client always has, for texture FileDataIDs that do not resolve.
inline constexpr char kFallbackTexture[] = "createcrappygreentexture.blp";

}  // namespace qvt::modern::adt
