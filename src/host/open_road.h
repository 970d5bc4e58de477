#pragma once
// The open road: how a requested path becomes file bytes once the providers have declined
// it. The requested name first, then its aliases; each candidate from the transform cache,
// else from the serve loop's store (g_mpq) through the transform hooks. A file the client's
// own standard archives hold under the requested name is left to the client (a miss),
// unless native serving is on or provide mode runs.
//
// Every function here may run on several threads at once, and none throws: a failure inside
// one request (an allocation failure included) makes that request a miss with a warning.

#include <optional>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "core/profile.h"
#include "data/checked_name.h"
#include "host/transform_cache.h"

namespace qvt::host {

// Produces the requested path itself or, failing that, one of its aliases (a provider or
// the store may supply an alias). True when out holds the file; otherwise out is unspecified.
// A name the store refuses as unsafe is a miss before anything is asked. The bytes are shared
// with the caches that hold them: nobody changes them.
bool ProduceServed(const std::string& path, SharedBytes& out, profile::OpenTrace& trace);
// The same into a vector of the caller's (a copy).
bool ProduceServed(const std::string& path, Bytes& out, profile::OpenTrace& trace);

// Produces one candidate name for a request: a cached result, else a store read passed
// through the transforms. Sets native (never clears it) when the candidate is the request
// and lies in a standard archive that the client reads itself.
bool ProduceCandidate(const std::string& request, const std::string& candidate, SharedBytes& out,
                      profile::OpenTrace& trace, bool& native);

// Keeps a transformed result in the serve loop's transform cache.
void RememberTransform(const std::string& key, SharedBytes data, profile::OpenTrace& trace);

// A requested name checked as the road checks every name, once: nothing for a name the store
// refuses (dot components, ":", NUL) or an archive table-index name ("File00001234.xyz",
// which the archive library reads as a block number instead of a name). Such names never
// reach the providers, the cache, the store or the exists hooks, and get no aliases.
std::optional<mpq::CheckedName> CheckRequestName(std::string_view name);

enum class OpenOutcome {
  Miss,      // nothing produced (also for names the store refuses)
  Provided,  // a provider supplied the requested name: serve as is, no served hooks
  Produced,  // the road produced it (possibly under an alias)
};

// One whole open as the serve worker and provide mode run it: refuse unsafe names, ask the
// providers for the requested name, then ProduceServed.
OpenOutcome ProduceOpen(const std::string& path, SharedBytes& out, profile::OpenTrace& trace);
// The same into a vector of the caller's (a copy).
OpenOutcome ProduceOpen(const std::string& path, Bytes& out, profile::OpenTrace& trace);

}  // namespace qvt::host
