#include "host/open_road.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "data/cache_hooks.h"
#include "data/mpq_store.h"
#include "host/host_state.h"
#include "core/log.h"
#include "core/shown_name.h"
#include "host/path_aliases.h"
#include "core/registry.h"
#include "host/tile_warming.h"

namespace qvt::host {
namespace {

constexpr size_t kLoggedPathChars = 180;

void WarnFailedOpen(const std::string& path, const char* reason) {
  core::log::Warnf("host: producing '%.*s' failed (%s); answered as a miss", core::log::ShownLength(path, kLoggedPathChars),
                   path.data(), reason);
}

// Runs one road step with every exception turned into a miss: one request must never take
// the process with it.
template <typename Step>
bool Guarded(const std::string& path, Step step) {
  try {
    return step();
  } catch (const std::exception& e) {
    WarnFailedOpen(path, e.what());
  } catch (...) {
    WarnFailedOpen(path, "unknown exception");
  }
  return false;
}

bool ProviderSupplies(const std::string& name, SharedBytes& out, profile::OpenTrace& trace) {
  ++trace.providerTries;
  const uint64_t t0 = profile::Now();
  const bool supplied = ProvideShared(name, out);
  trace.providerTicks += profile::Now() - t0;
  if (supplied) ++trace.providerHits;
  return supplied;
}

// The replies of serve mode describe sizes as 32-bit numbers; provide mode writes files of
// any size.
uint64_t LargestReadable() { return g_serveNativeForced ? UINT64_MAX : UINT32_MAX; }

// A name on the road, checked once where it enters: as spelt (by the client or an alias
// family) for the providers, the transforms, the caches and the log; checked and normalised
// for the store. `text` is the caller's string, which outlives the road's use of the name.
struct RoadName {
  const std::string& text;
  mpq::CheckedName checked;
};

std::optional<RoadName> CheckRoadName(const std::string& text) {
  std::optional<mpq::CheckedName> checked = CheckRequestName(text);
  if (!checked) return std::nullopt;
  return RoadName{text, std::move(*checked)};
}

// What became of one candidate.
enum class CandidateOutcome {
  Found,         // out holds the file
  Absent,        // no holder has it
  LeftToClient,  // the request itself, in a standard archive the client reads itself
  TooLarge,      // it exists, but the reply could not describe its size
};

// Produced bytes travel shared from the store or the transform cache to the reply: a large
// file is never copied on its way through.
CandidateOutcome CandidateUnguarded(const std::string& request, const RoadName& candidate,
                                    SharedBytes& out, profile::OpenTrace& trace) {
  const std::string& name = candidate.text;
  TransformCache& cache = GlobalTransformCache();
  // Read before anything of the file is: a loose change from here on keeps this result out
  // of the cache.
  const uint64_t generation = cache.Generation();

  std::string builtUnder;
  if (const SharedBytes hit = cache.Find(name, trace, &builtUnder)) {
    if (!SameTransformKey(name, request)) {
      const ProductOrigin origin{builtUnder, generation};
      cache.Remember(request, hit, trace, &origin);
    }
    scripts::hostext::cache::NoteProducedUnder(builtUnder);
    out = hit;
    return CandidateOutcome::Found;
  }

  // Files of the client's own archives are left to it when asked for by their own name.
  const bool readStandard = ServeNativeArchives() || g_serveNativeForced || name != request;
  ++trace.archiveTries;
  uint64_t t0 = profile::Now();
  Bytes read;
  uint64_t refusedSize = 0;
  const mpq::FileSource source =
      g_mpq != nullptr
          ? g_mpq->LocateAndRead(candidate.checked, readStandard, read, LargestReadable(), refusedSize)
          : mpq::FileSource::NotFound;
  trace.archiveTicks += profile::Now() - t0;
  if (source == mpq::FileSource::NotFound) {
    ++trace.archiveMisses;
    return CandidateOutcome::Absent;
  }
  if (refusedSize != 0) {
    // Not read at all: the reply could not describe it, and reading it would only cost memory.
    core::log::Warnf("host: '%.180s' is %llu bytes, too large to serve", name.c_str(),
                     static_cast<unsigned long long>(refusedSize));
    return CandidateOutcome::TooLarge;
  }
  if (source == mpq::FileSource::StandardArchive && !readStandard) {
    ++trace.native;
    return CandidateOutcome::LeftToClient;
  }

  ++trace.transformTries;
  Bytes transformed;
  t0 = profile::Now();
  const bool claimed = Transform(name, ByteSpan(read.data(), read.size()), transformed);
  trace.transformTicks += profile::Now() - t0;
  scripts::hostext::cache::NoteProducedUnder(name);
  if (!claimed) {
    out = std::make_shared<const Bytes>(std::move(read));  // served as read, never cached
    return CandidateOutcome::Found;
  }
  ++trace.transformHits;
  out = std::make_shared<const Bytes>(std::move(transformed));
  if (!ProductsKept() || !cache.Cacheable(out->size())) return CandidateOutcome::Found;
  // The transform read the candidate and possibly its siblings: a change of any of them
  // drops both entries.
  const ProductOrigin origin{name, generation};
  cache.Remember(name, out, trace, &origin);
  if (!SameTransformKey(name, request)) cache.Remember(request, out, trace, &origin);
  return CandidateOutcome::Found;
}

bool ServedUnguarded(const RoadName& path, SharedBytes& out, profile::OpenTrace& trace) {
  switch (CandidateUnguarded(path.text, path, out, trace)) {
    case CandidateOutcome::Found:
      WarmNeighbourTiles(path.text);
      return true;
    case CandidateOutcome::LeftToClient:
      return false;  // the client reads it from its own archive
    case CandidateOutcome::TooLarge:
      return false;  // the requested file itself exists; no alias stands in for it
    case CandidateOutcome::Absent:
      break;
  }
  for (const std::string& alias : BuildPathAliases(path.text)) {
    const std::optional<RoadName> candidate = CheckRoadName(alias);
    if (!candidate) continue;
    ++trace.aliases;
    scripts::hostext::cache::NoteProducedUnder(alias);  // the byte cache's provider notes its own
    if (ProviderSupplies(alias, out, trace)) return true;
    switch (CandidateUnguarded(path.text, *candidate, out, trace)) {
      case CandidateOutcome::Found:
        return true;
      case CandidateOutcome::TooLarge:
        return false;
      case CandidateOutcome::Absent:
      case CandidateOutcome::LeftToClient:  // an alias is never the request: not reached
        break;
    }
  }
  return false;
}

}  // namespace

bool ProduceServed(const std::string& path, SharedBytes& out, profile::OpenTrace& trace) {
  return Guarded(path, [&] {
    const std::optional<RoadName> name = CheckRoadName(path);
    return name && ServedUnguarded(*name, out, trace);
  });
}

bool ProduceServed(const std::string& path, Bytes& out, profile::OpenTrace& trace) {
  return Guarded(path, [&] {
    const std::optional<RoadName> name = CheckRoadName(path);
    SharedBytes produced;
    if (!name || !ServedUnguarded(*name, produced, trace)) return false;
    out.assign(produced->begin(), produced->end());  // the copy may run out of memory too
    return true;
  });
}

bool ProduceCandidate(const std::string& request, const std::string& candidate, SharedBytes& out,
                      profile::OpenTrace& trace, bool& native) {
  return Guarded(candidate, [&] {
    const std::optional<RoadName> name = CheckRoadName(candidate);
    if (!name) return false;
    const CandidateOutcome outcome = CandidateUnguarded(request, *name, out, trace);
    if (outcome == CandidateOutcome::LeftToClient) native = true;
    return outcome == CandidateOutcome::Found;
  });
}

void RememberTransform(const std::string& key, SharedBytes data, profile::OpenTrace& trace) {
  try {
    GlobalTransformCache().Remember(key, std::move(data), trace);
  } catch (...) {
    // Remember handles its own allocation failures; nothing else can throw past it.
  }
}

std::optional<mpq::CheckedName> CheckRequestName(std::string_view name) {
  std::optional<mpq::CheckedName> checked = mpq::CheckedName::Check(name);
  if (checked && checked->IsArchiveIndex()) return std::nullopt;
  return checked;
}

OpenOutcome ProduceOpen(const std::string& path, SharedBytes& out, profile::OpenTrace& trace) {
  OpenOutcome outcome = OpenOutcome::Miss;
  Guarded(path, [&] {
    const std::optional<RoadName> name = CheckRoadName(path);
    if (!name) return false;
    scripts::hostext::cache::BeginOpen();
    if (ProviderSupplies(path, out, trace)) {
      outcome = OpenOutcome::Provided;
      return true;
    }
    out.reset();  // the road starts empty: what a declining provider left is dropped
    if (ServedUnguarded(*name, out, trace)) {
      outcome = OpenOutcome::Produced;
    }
    return true;
  });
  return outcome;
}

OpenOutcome ProduceOpen(const std::string& path, Bytes& out, profile::OpenTrace& trace) {
  SharedBytes produced;
  const OpenOutcome outcome = ProduceOpen(path, produced, trace);
  if (outcome == OpenOutcome::Miss) return outcome;
  const bool copied = Guarded(path, [&] {
    out.assign(produced->begin(), produced->end());
    return true;
  });
  return copied ? outcome : OpenOutcome::Miss;
}

}  // namespace qvt::host
