#include "host/loose_change_drops.h"

#include <set>
#include <string>
#include <string_view>

#include "data/loose_index.h"
#include "data/lru_cache.h"
#include "host/transform_cache.h"

namespace qvt::host {
namespace {

// Cache keys are request paths as the client spelled them; the index names files by their
// lower-case client path.
bool NamesChangedFile(std::string_view key, const void* lowerNames) {
  return static_cast<const std::set<std::string>*>(lowerNames)->count(mpq::LooseKey(key)) != 0;
}

void DropNames(const std::set<std::string>& lowerNames) {
  scripts::hostext::Cache().DropMatching(&NamesChangedFile, &lowerNames);
  GlobalTransformCache().DropMatching(&NamesChangedFile, &lowerNames);
}

}  // namespace

void DropCachedOnLooseChanges() { mpq::AddLooseChangeListener(&DropNames); }

}  // namespace qvt::host
