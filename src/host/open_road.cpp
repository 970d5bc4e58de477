#include "host/open_road.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "data/cache_hooks.h"
#include "data/mpq_store.h"
#include "host/host_state.h"
#include "core/log.h"
#include "host/path_aliases.h"
#include "core/registry.h"
#include "host/tile_warming.h"

namespace qvt::host {
namespace {

constexpr int kLoggedPathChars = 180;

void WarnFailedOpen(const std::string& path, const char* reason) {
  const int shown = path.size() < kLoggedPathChars ? static_cast<int>(path.size()) : kLoggedPathChars;
  core::log::Warnf("host: producing '%.*s' failed (%s); answered as a miss", shown, path.data(), reason);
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

// Produced bytes travel shared from the store or the transform cache to the reply: a large
// file is never copied on its way through.
bool CandidateUnguarded(const std::string& request, const std::string& candidate, SharedBytes& out,
                        profile::OpenTrace& trace, bool& native, bool& tooLarge) {
  if (IsRefusedName(candidate)) return false;
  TransformCache& cache = GlobalTransformCache();
  // Read before anything of the file is: a loose change from here on keeps this result out
  // of the cache.
  const uint64_t generation = cache.Generation();

  std::string builtUnder;
  if (const SharedBytes hit = cache.Find(candidate, trace, &builtUnder)) {
    if (!SameTransformKey(candidate, request)) {
      const ProductOrigin origin{builtUnder, generation};
      cache.Remember(request, hit, trace, &origin);
    }
    scripts::hostext::cache::NoteProducedUnder(builtUnder);
    out = hit;
    return true;
  }

  // Files of the client's own archives are left to it when asked for by their own name.
  const bool readStandard = ServeNativeArchives() || g_serveNativeForced || candidate != request;
  ++trace.archiveTries;
  uint64_t t0 = profile::Now();
  Bytes read;
  uint64_t refusedSize = 0;
  const mpq::FileSource source =
      g_mpq != nullptr ? g_mpq->LocateAndRead(candidate, readStandard, read, LargestReadable(), refusedSize)
                       : mpq::FileSource::NotFound;
  trace.archiveTicks += profile::Now() - t0;
  if (source == mpq::FileSource::NotFound) {
    ++trace.archiveMisses;
    return false;
  }
  if (refusedSize != 0) {
    // Not read at all: the reply could not describe it, and reading it would only cost memory.
    core::log::Warnf("host: '%.180s' is %llu bytes, too large to serve", candidate.c_str(),
                     static_cast<unsigned long long>(refusedSize));
    tooLarge = true;
    return false;
  }
  if (source == mpq::FileSource::StandardArchive && !readStandard) {
    ++trace.native;
    native = true;
    return false;
  }

  ++trace.transformTries;
  Bytes transformed;
  t0 = profile::Now();
  const bool claimed = Transform(candidate, ByteSpan(read.data(), read.size()), transformed);
  trace.transformTicks += profile::Now() - t0;
  scripts::hostext::cache::NoteProducedUnder(candidate);
  if (!claimed) {
    out = std::make_shared<const Bytes>(std::move(read));  // served as read, never cached
    return true;
  }
  ++trace.transformHits;
  out = std::make_shared<const Bytes>(std::move(transformed));
  if (!cache.Cacheable(out->size())) return true;
  // The transform read the candidate and possibly its siblings: a change of any of them
  // drops both entries.
  const ProductOrigin origin{candidate, generation};
  cache.Remember(candidate, out, trace, &origin);
  if (!SameTransformKey(candidate, request)) cache.Remember(request, out, trace, &origin);
  return true;
}

bool ServedUnguarded(const std::string& path, SharedBytes& out, profile::OpenTrace& trace) {
  if (IsRefusedName(path)) return false;
  bool native = false;
  bool tooLarge = false;
  if (CandidateUnguarded(path, path, out, trace, native, tooLarge)) {
    WarmNeighbourTiles(path);
    return true;
  }
  if (native) return false;  // the client reads it from its own archive
  if (tooLarge) return false;  // the requested file itself exists; no alias stands in for it
  for (const std::string& alias : BuildPathAliases(path)) {
    if (IsRefusedName(alias)) continue;
    ++trace.aliases;
    scripts::hostext::cache::NoteProducedUnder(alias);  // the byte cache's provider notes its own
    if (ProviderSupplies(alias, out, trace)) return true;
    if (CandidateUnguarded(path, alias, out, trace, native, tooLarge)) return true;
    if (tooLarge) return false;
  }
  return false;
}

}  // namespace

bool ProduceServed(const std::string& path, SharedBytes& out, profile::OpenTrace& trace) {
  return Guarded(path, [&] { return ServedUnguarded(path, out, trace); });
}

bool ProduceServed(const std::string& path, Bytes& out, profile::OpenTrace& trace) {
  return Guarded(path, [&] {
    SharedBytes produced;
    if (!ServedUnguarded(path, produced, trace)) return false;
    out.assign(produced->begin(), produced->end());  // the copy may run out of memory too
    return true;
  });
}

bool ProduceCandidate(const std::string& request, const std::string& candidate, SharedBytes& out,
                      profile::OpenTrace& trace, bool& native) {
  bool tooLarge = false;
  return Guarded(candidate,
                 [&] { return CandidateUnguarded(request, candidate, out, trace, native, tooLarge); });
}

void RememberTransform(const std::string& key, SharedBytes data, profile::OpenTrace& trace) {
  try {
    GlobalTransformCache().Remember(key, std::move(data), trace);
  } catch (...) {
    // Remember handles its own allocation failures; nothing else can throw past it.
  }
}

bool IsRefusedName(const std::string& name) {
  return !mpq::IsSafeGameName(name) || mpq::IsArchiveIndexName(mpq::NormalizeName(name));
}

OpenOutcome ProduceOpen(const std::string& path, SharedBytes& out, profile::OpenTrace& trace) {
  OpenOutcome outcome = OpenOutcome::Miss;
  Guarded(path, [&] {
    if (IsRefusedName(path)) return false;
    scripts::hostext::cache::BeginOpen();
    if (ProviderSupplies(path, out, trace)) {
      outcome = OpenOutcome::Provided;
      return true;
    }
    out.reset();  // the road starts empty: what a declining provider left is dropped
    if (ServedUnguarded(path, out, trace)) {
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
