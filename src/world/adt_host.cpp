/*
 * Runs the three terrain transforms the host registers, each a plain function that forwards to one
 * process-wide AdtHost. The ADT transform declines anything but a root tile, mounts the data
 * store, reads the tile's "_tex0.adt" and "_obj0.adt" siblings and merges them with the root when
 * at least one exists. The WDT transform probes the store for a "_tex0.adt" beside the tile
 * FirstPresentTile reports, to tell FixWdt whether the map's tiles are split. The WDL transform
 * needs no store. Mounting happens once, on the first call that needs it, and its result is shared
 * by all later calls.
 */
#include "world/adt_host.h"

#include <exception>

#include "core/log.h"
#include "core/registry.h"
#include "core/shown_name.h"
#include "formats/ascii.h"
#include "world/adt_merge.h"
#include "world/wdl_fix.h"
#include "world/wdt_fix.h"

namespace qvt::modern::adt {
namespace {

// Siblings and other tiles name FileDataIDs; the registry's resolvers turn them into paths.
bool ResolveThunk(void*, uint32_t fileDataId, std::string& path) { return host::ResolveFdid(fileDataId, path); }

// Split-tile siblings are also ".adt" files; rejecting them by suffix (case-insensitive) keeps
// only root tiles for merging.
constexpr std::string_view kNotRootTiles[] = {"_tex0.adt", "_obj0.adt", "_obj1.adt", "_lod.adt"};
// WDT files that are not a map's main WDT; TransformWdt leaves them alone.
constexpr std::string_view kNotMapWdts[] = {"_occ.wdt", "_lgt.wdt", "_fogs.wdt", "_mpv.wdt", "_tex.wdt", "_obj.wdt"};

template <size_t N>
bool EndsWithAny(std::string_view name, const std::string_view (&suffixes)[N]) {
  for (const std::string_view suffix : suffixes) {
    if (EndsWithCI(name, suffix)) return true;
  }
  return false;
}

AdtHost& ProcessAdtHost() {
  // A function-local static is initialised once even when hooks are first called from several
  // threads at once.
  static AdtHost* const host = new AdtHost;
  return *host;
}

bool TransformAdtHook(std::string_view name, host::ByteSpan input, host::Bytes& out) {
  return ProcessAdtHost().TransformAdt(name, input, out);
}
bool TransformWdtHook(std::string_view name, host::ByteSpan input, host::Bytes& out) {
  return ProcessAdtHost().TransformWdt(name, input, out);
}
bool TransformWdlHook(std::string_view name, host::ByteSpan input, host::Bytes& out) {
  return ProcessAdtHost().TransformWdl(name, input, out);
}

}  // namespace

bool EndsWithCI(std::string_view text, std::string_view suffix) { return assets::common::AsciiEndsWithI(text, suffix); }

std::string SiblingName(std::string_view name, std::string_view suffix) {
  // Names shorter than four characters are kept whole; "a_30_41.adt" with "_tex0.adt" gives
  // "a_30_41_tex0.adt".
  std::string sibling(name.substr(0, name.size() < 4 ? name.size() : name.size() - 4));
  sibling += suffix;
  return sibling;
}

std::string TileTex0(std::string_view base, uint32_t a, uint32_t b) {
  std::string name(base);
  name += "_" + std::to_string(a) + "_" + std::to_string(b) + "_tex0.adt";
  return name;
}

bool AdtHost::EnsureMounted() {
  // Fast path once a mount succeeded; after a failed mount this falls through to call_once, which
  // does not run the lambda again, so false is returned.
  if (mounted_.load(std::memory_order_acquire)) return true;
  std::call_once(mountOnce_, [this] {
    const std::string root = host::ClientRoot();
    bool ok = false;
    try {
      ok = !root.empty() && store_.Mount(root);
    } catch (const std::exception&) {
      ok = false;  // counts as a failed mount; never retried
    } catch (...) {
      ok = false;
    }
    core::log::Printf("modern-adt: archive mount %s (root '%s')", ok ? "ok" : "FAILED", root.c_str());
    // Release pairs with the acquire loads, so a thread that sees true also sees the mounted
    // store.
    mounted_.store(ok, std::memory_order_release);
  });
  return mounted_.load(std::memory_order_acquire);
}

bool AdtHost::TransformAdt(std::string_view name, host::ByteSpan input, host::Bytes& out) {
  if (!EndsWithCI(name, ".adt") || EndsWithAny(name, kNotRootTiles)) return false;
  if (!EnsureMounted()) return false;
  host::Bytes tex;
  host::Bytes obj;
  const bool hasTex = store_.ReadAll(SiblingName(name, "_tex0.adt"), tex);
  const bool hasObj = store_.ReadAll(SiblingName(name, "_obj0.adt"), obj);
  // With neither sibling the tile is not split and is passed through untransformed.
  if (!hasTex && !hasObj) return false;
  const ResolveCtx resolver{ResolveThunk, nullptr};
  const bool merged = MergeSplitAdt(input, tex, obj, out, name, resolver);
  if (!merged) core::log::Printf("modern-adt: merge declined for %.*s", core::log::ShownLength(name), name.data());
  return merged;
}

bool AdtHost::TransformWdt(std::string_view name, host::ByteSpan input, host::Bytes& out) {
  if (!EndsWithCI(name, ".wdt") || EndsWithAny(name, kNotMapWdts)) return false;
  bool splitTiles = false;
  uint32_t x = 0;
  uint32_t y = 0;
  // When the store cannot be mounted or no tile is reported, splitTiles stays false and FixWdt
  // still runs.
  if (EnsureMounted() && FirstPresentTile(input, x, y)) {
    // The name ends in ".wdt" (checked above), so dropping four characters leaves the map's base
    // path.
    const std::string_view base = name.substr(0, name.size() - 4);
    // Both coordinate orders are probed, so a tile whose x and y are swapped in the name is still
    // found.
    splitTiles = store_.Exists(TileTex0(base, x, y)) || store_.Exists(TileTex0(base, y, x));
  }
  const bool fixed = FixWdt(input, splitTiles, out);
  if (fixed) {
    core::log::Printf("modern-wdt: %.*s masked (bigAlpha cleared=%d)", core::log::ShownLength(name), name.data(),
                      splitTiles ? 1 : 0);
  }
  return fixed;
}

bool AdtHost::TransformWdl(std::string_view name, host::ByteSpan input, host::Bytes& out) {
  // WDL reshaping reads only the input, so it never mounts the store.
  if (!EndsWithCI(name, ".wdl")) return false;
  const bool fixed = FixWdl(input, out);
  if (fixed) {
    core::log::Printf("modern-wdl: %.*s reshaped (%u -> %u bytes)", core::log::ShownLength(name), name.data(),
                      static_cast<unsigned>(input.size()), static_cast<unsigned>(out.size()));
  }
  return fixed;
}

void RegisterAdtHooks() {
  host::RegisterTransform("modern-adt", &TransformAdtHook);
  host::RegisterTransform("modern-wdt", &TransformWdtHook);
  host::RegisterTransform("modern-wdl", &TransformWdlHook);
}

}  // namespace qvt::modern::adt
