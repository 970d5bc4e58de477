#pragma once
// The terrain transforms: "modern-adt" merges a split tile with its "_tex0.adt" and
// "_obj0.adt" siblings, "modern-wdt" masks a map's WDT flags (knowing whether its tiles are
// split), "modern-wdl" reshapes a map's WDL. Siblings are read through a game data store of
// the module's own, mounted once on the first call that needs it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "data/mpq_store.h"

namespace qvt::modern::adt {

// True when text ends with suffix, compared letter by letter through tolower.
bool EndsWithCI(std::string_view text, std::string_view suffix);
// The name without its last four characters (".adt"), followed by suffix.
std::string SiblingName(std::string_view name, std::string_view suffix);
// base + "_<a>_<b>_tex0.adt".
std::string TileTex0(std::string_view base, uint32_t a, uint32_t b);

// The module's state. The registered hooks use one instance that is never destroyed (the
// tile warmer and prefetch threads may be inside a store read at process exit); tests make
// their own.
class AdtHost {
 public:
  AdtHost() = default;
  AdtHost(const AdtHost&) = delete;
  AdtHost& operator=(const AdtHost&) = delete;

  // Mounts the store under the client root on the first call; concurrent first callers
  // wait for that one attempt. A failed mount (an exception included) is never retried.
  bool EnsureMounted();

  bool TransformAdt(std::string_view name, host::ByteSpan input, host::Bytes& out);
  bool TransformWdt(std::string_view name, host::ByteSpan input, host::Bytes& out);
  bool TransformWdl(std::string_view name, host::ByteSpan input, host::Bytes& out);

 private:
  host::mpq::MpqStore store_;
  std::once_flag mountOnce_;
  std::atomic<bool> mounted_{false};
};

// Registers "modern-adt", "modern-wdt" and "modern-wdl", in this order, on the process-wide
// instance.
void RegisterAdtHooks();

}  // namespace qvt::modern::adt
