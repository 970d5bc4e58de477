#include "host/loose_change_drops.h"

#include <optional>
#include <string_view>

#include "data/loose_index.h"
#include "data/lru_cache.h"
#include "host/tile_warming.h"
#include "host/transform_cache.h"

namespace qvt::host {
namespace {

constexpr std::string_view kTex0 = "_tex0.adt";
constexpr std::string_view kObj0 = "_obj0.adt";
constexpr std::string_view kSkel = ".skel";

std::string WithoutSuffix(std::string_view name, std::string_view suffix, std::string_view then) {
  std::string product(name.substr(0, name.size() - suffix.size()));
  product += then;
  return product;
}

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
    if (name.ends_with(kTex0) || name.ends_with(kObj0)) {
      const std::string root = WithoutSuffix(name, kTex0, ".adt");
      if (name.ends_with(kTex0)) {
        if (const std::optional<TileName> tile = ParseTileName(root)) {
          products.insert(tile->prefix + ".wdt");
        }
      }
      products.insert(root);
    } else if (name.ends_with(kSkel)) {
      products.insert(WithoutSuffix(name, kSkel, ".m2"));
    }
  }
  return products;
}

void DropCachedOnLooseChanges() { mpq::AddLooseChangeListener(&DropProductsOf); }

}  // namespace qvt::host
