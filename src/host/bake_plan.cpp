#include "host/bake_plan.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "formats/ascii.h"
#include "host/source_products.h"
#include "host/tile_warming.h"

namespace qvt::host::bake {
namespace {

using modern::assets::common::AsciiEndsWithI;
using modern::assets::common::LoweredGamePath;

// Files a map keeps beside its WDT that the WDT translation leaves alone and the legacy
// client never reads.
constexpr std::string_view kMapCompanions[] = {"_occ.wdt", "_lgt.wdt", "_fogs.wdt",
                                              "_mpv.wdt", "_tex.wdt", "_obj.wdt"};
// Files that only feed a translation, by their ending.
constexpr std::string_view kSourceEndings[] = {".db2", ".skel", ".m3", ".m3a", ".m3cfg", ".dds"};

template <size_t N>
bool EndsWithAny(std::string_view name, const std::string_view (&endings)[N]) {
  return std::any_of(std::begin(endings), std::end(endings),
                     [name](std::string_view ending) { return AsciiEndsWithI(name, ending); });
}

// "<tile>_<word>.adt" beside the tile "<tile>.adt" ("<map>_<A>_<B>"), the word not a number.
bool IsTileSibling(std::string_view name) {
  if (!AsciiEndsWithI(name, ".adt")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  const size_t cut = stem.rfind('_');
  if (cut == std::string_view::npos || cut + 1 == stem.size()) return false;
  const std::string_view word = stem.substr(cut + 1);
  if (word.find_first_not_of("0123456789") == std::string_view::npos) return false;
  return ParseTileName(std::string(stem.substr(0, cut)) + ".adt").has_value();
}

// The name with its ending (of `ending`'s length) replaced.
std::string Replaced(std::string_view name, std::string_view ending, std::string_view with) {
  std::string replaced(name.substr(0, name.size() - ending.size()));
  replaced += with;
  return replaced;
}

// What a name of the modern layer is and what it feeds.
struct Classified {
  Role role = Role::Product;
  std::vector<std::string> feeds;  // names built from it
};

Classified Classify(std::string_view name, bool loose) {
  Classified c;
  c.feeds = ProductsOfSource(name);
  if (!c.feeds.empty() || IsTileSibling(name) || EndsWithAny(name, kMapCompanions) ||
      EndsWithAny(name, kSourceEndings)) {
    c.role = Role::Source;
  }
  // The drop-in provider reads loose patch folders only.
  if (loose && AsciiEndsWithI(name, ".m3")) {
    c.feeds.push_back(Replaced(name, ".m3", ".m2"));
    c.feeds.push_back(Replaced(name, ".m3", "00.skin"));
  } else if (loose && AsciiEndsWithI(name, ".dds")) {
    c.feeds.push_back(Replaced(name, ".dds", ".blp"));
  }
  return c;
}

class PlanBuilder {
 public:
  void AddListed(const std::string& name, const mpq::MpqStore::LayerNames& from) {
    const bool loose = from.kind == mpq::FileSource::LooseFolder;
    const size_t at = At(name, from.source);
    if (items_[at].listed) return;  // a source earlier in search order has it
    // The name itself decides its spelling and source, over a name that only fed it.
    PlanItem& item = items_[at];
    item.name = mpq::NormalizeName(name);
    item.source = from.source;
    item.listed = true;
    item.loose = loose;
    const Classified c = Classify(name, loose);
    item.role = c.role;
    for (const std::string& product : c.feeds) {
      const size_t fed = At(product, from.source);
      items_[fed].feeds.push_back(items_[at].name);
    }
  }

  Plan Finish() && {
    Plan plan;
    plan.items.reserve(items_.size());
    for (PlanItem& item : items_) {
      item.texture = AsciiEndsWithI(item.key, ".blp");
      // Only a loose drop-in source feeds a name (Classify).
      item.dropIn = std::any_of(item.feeds.begin(), item.feeds.end(), [](const std::string& feed) {
        return AsciiEndsWithI(feed, ".m3") || AsciiEndsWithI(feed, ".dds");
      });
      std::sort(item.feeds.begin(), item.feeds.end());
      item.feeds.erase(std::unique(item.feeds.begin(), item.feeds.end()), item.feeds.end());
      if (item.role == Role::Product) ++plan.products;
      plan.items.push_back(std::move(item));
    }
    std::sort(plan.items.begin(), plan.items.end(), [](const PlanItem& a, const PlanItem& b) {
      return a.texture != b.texture ? b.texture : a.key < b.key;
    });
    plan.firstTexture = static_cast<size_t>(
        std::find_if(plan.items.begin(), plan.items.end(), [](const PlanItem& i) { return i.texture; }) -
        plan.items.begin());
    return plan;
  }

 private:
  // The index of a name's item, made when it is new.
  size_t At(const std::string& name, const std::string& source) {
    std::string key = LoweredGamePath(name);
    if (const auto it = index_.find(key); it != index_.end()) return it->second;
    const size_t at = items_.size();
    index_.emplace(key, at);
    PlanItem& item = items_.emplace_back();
    item.name = mpq::NormalizeName(name);
    item.key = std::move(key);
    item.source = source;
    return at;
  }

  std::vector<PlanItem> items_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace

Plan MakePlan(const std::vector<mpq::MpqStore::LayerNames>& layer) {
  PlanBuilder builder;
  std::vector<std::string> unlisted;
  for (const mpq::MpqStore::LayerNames& from : layer) {
    if (!from.listed) unlisted.push_back(from.source);
    for (const std::string& name : from.names) builder.AddListed(name, from);
  }
  Plan plan = std::move(builder).Finish();
  plan.unlisted = std::move(unlisted);
  return plan;
}

}  // namespace qvt::host::bake
