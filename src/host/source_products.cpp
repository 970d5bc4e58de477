/*
 * Derives, from a modern source file's name, the names of the products built from it. It matches
 * the suffix without regard to letter case and splices the stem onto the product's extension; a
 * texture tile also yields its map's WDT when the tile name parses.
 */
#include "host/source_products.h"

#include <optional>

#include "formats/ascii.h"
#include "host/tile_warming.h"

namespace qvt::host {
namespace {

using modern::assets::common::AsciiEndsWithI;

constexpr std::string_view kTex0 = "_tex0.adt";
constexpr std::string_view kObj0 = "_obj0.adt";
constexpr std::string_view kSkel = ".skel";

std::string WithoutSuffix(std::string_view name, std::string_view suffix, std::string_view then) {
  std::string product(name.substr(0, name.size() - suffix.size()));
  product += then;
  return product;
}

}  // namespace

std::vector<std::string> ProductsOfSource(std::string_view source) {
  std::vector<std::string> products;
  const bool tex0 = AsciiEndsWithI(source, kTex0);
  if (tex0 || AsciiEndsWithI(source, kObj0)) {
    // Both tile suffixes are nine bytes long, so cutting kTex0's length also strips "_obj0.adt":
    // "a_1_2_obj0.adt" becomes "a_1_2.adt".
    std::string tile = WithoutSuffix(source, kTex0, ".adt");
    if (tex0) {
      // The lowered name has the tile's length: its map prefix is the tile's first bytes.
      if (const std::optional<TileName> parsed = ParseTileName(tile)) {
        products.push_back(tile.substr(0, parsed->prefix.size()) + ".wdt");
      }
    }
    // The tile goes first, ahead of any WDT.
    products.insert(products.begin(), std::move(tile));
  } else if (AsciiEndsWithI(source, kSkel)) {
    products.push_back(WithoutSuffix(source, kSkel, ".m2"));
  }
  return products;
}

}  // namespace qvt::host
