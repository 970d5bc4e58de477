#include "host/loose_change_drops.h"

#include <string_view>

#include "data/loose_index.h"
#include "data/lru_cache.h"
#include "host/source_products.h"
#include "host/transform_cache.h"

namespace qvt::host {
namespace {

// Cache keys and sources are request paths as the client spelled them; the index names
// files by their lower-case client path.
bool BuiltFromChangedFile(std::string_view name, const void* products) {
  return static_cast<const std::set<std::string>*>(products)->count(mpq::LooseKey(name)) != 0;
}

}  // namespace

void DropProductsOf(const std::set<std::string>& lowerNames) {
  const std::set<std::string> products = ProductsBuiltFrom(lowerNames);
  // The transform cache goes first. An open takes the byte cache's generation before it
  // looks in the transform cache, so an open that could still find an old product there
  // began before the byte cache's drop, which then refuses or removes what it stores. The
  // other way round, an open between the two drops would take the old product from the
  // transform cache and store it in the byte cache under the new generation.
  GlobalTransformCache().DropMatching(&BuiltFromChangedFile, &products);
  scripts::hostext::Cache().DropMatching(&BuiltFromChangedFile, &products);
}

std::set<std::string> ProductsBuiltFrom(const std::set<std::string>& changed) {
  std::set<std::string> products = changed;
  for (const std::string& name : changed) {
    for (std::string& product : ProductsOfSource(name)) products.insert(std::move(product));
  }
  return products;
}

void DropCachedOnLooseChanges() { mpq::AddLooseChangeListener(&DropProductsOf); }

}  // namespace qvt::host
