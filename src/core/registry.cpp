/*
 * Keeps five ordered lists of module hooks (transform, provider, exists, served, resolver) and
 * runs them for each request, catching anything a hook throws so the caller never sees an
 * exception. Registration appends to a list and writes a log line. Dispatch walks a list in order
 * and skips hooks remembered as having thrown on the same kind and path. Where the kind asks for
 * it, Dispatch stops at the first claim and records that claim per thread for LastClaim. A hook
 * that throws has its half-written output emptied and its kind, name and path stored in a capped
 * set, so later dispatches skip it for that path only. With profiling on, each outcome and its
 * ticks go into the calling thread's statistics shard of the hook, which the report sums and
 * resets, and free functions forward to one process-wide registry built on first use.
 */
#include "core/registry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "core/registry_instance.h"
#include "core/shown_name.h"
#include "formats/ascii.h"
#include "platform/clock.h"

namespace qvt::host {
namespace {

// Size of the stack buffer WriteV formats into: vsnprintf cuts a longer message to 1,023
// characters plus the terminator.
constexpr size_t kMessageBuffer = 1024;
// At most this many characters of a path go into a crash line, so one long path cannot fill the
// whole message; ShownLength takes the smaller of this and the path's own length.
constexpr size_t kCrashPathChars = 180;
constexpr const char* kUnnamed = "(unnamed)";

// Hook names may be null, and every log line prints them through this so %s never receives a null
// pointer.
const char* Shown(const char* name) { return name != nullptr ? name : kUnnamed; }

// Matches %llu in the report lines whatever type uint64_t is on the platform.
unsigned long long Ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// A spin-wait hint to the core on x86 and ARM64; on other targets the loop spins without one.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Test-and-test-and-set lock over the one-byte lock of a HookStats record: exchange claims it, and
// while it is held a waiter only reads the byte, so the cache line is not written on every round.
// waited() reports whether the first exchange failed.
class SpinGuard {
 public:
  explicit SpinGuard(std::atomic<uint8_t>& lock) : lock_(lock) {
    while (lock_.exchange(1, std::memory_order_acquire) == 1) {
      waited_ = true;
      do CpuRelax();
      while (lock_.load(std::memory_order_relaxed) == 1);
    }
  }
  // The release store pairs with the acquire exchange, so the next holder sees the counters
  // written under the lock.
  ~SpinGuard() { lock_.store(0, std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

  bool waited() const { return waited_; }

 private:
  std::atomic<uint8_t>& lock_;
  bool waited_ = false;
};

// kind + "|" + name + "|" + path; a null name contributes nothing, so unnamed hooks of one
// kind share their fault memory. Built into a per-thread buffer to spare an allocation per
// hook and dispatch once something has faulted.
const std::string& FaultKey(const char* kind, const char* name, std::string_view path) {
  // The returned reference is to this thread's buffer, overwritten by the next call on the thread;
  // both callers copy it at once. Example: kind "provider", name "tiles", path "a/b.blp" give
  // "provider|tiles|a/b.blp".
  thread_local std::string key;
  key.assign(kind);
  key += '|';
  if (name != nullptr) key += name;
  key += '|';
  key.append(path.data(), path.size());
  return key;
}

// ASCII lower case, then "/" to "\": the one spelling of a texture path in the set.
std::string NormaliseTexturePath(std::string_view path) {
  // MarkModernTexture and IsModernTexture both pass through here, so two spellings of one path
  // meet in the same set entry.
  return modern::assets::common::LoweredGamePath(path);
}

template <typename F, typename S>
void Append(std::vector<Hook<F, S>>& list, const char* name, F fn, S shared = S{}) {
  // Each hook gets its own kStatShards statistics records up front, so FinishProfile never
  // allocates; the unique_ptr makes Hook move-only, which vector growth handles by moving.
  list.push_back(Hook<F, S>{name, fn, shared, std::make_unique<HookStats[]>(kStatShards)});
}

// Drop callback for dispatches whose hooks write no output, so after a throw there is nothing to
// empty.
void NothingToDrop() {}

// The claim of the last dispatch on this thread that a hook claimed (LastClaim).
thread_local HookClaim t_lastClaim;

// Products are kept unless a mode that produces each name once says otherwise.
constinit std::atomic<bool> g_productsKept{true};

// The statistics shard of the calling thread: threads take shards in turn.
size_t ThreadShard() {
  // Hands out shard numbers; relaxed order suffices because only the value matters, not its
  // ordering against other memory.
  static constinit std::atomic<uint32_t> next{0};
  // Fixed once per thread: the seventeenth thread to ask gets 16 % 16 = 0, so threads share a
  // shard only once more than kStatShards have asked.
  thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kStatShards;
  return shard;
}

// Fits the platform counter into TickClock's function-plus-context shape; the context is unused.
uint64_t ReadPerformanceCounter(void*) { return platform::PerformanceCounter(); }

void WriteLogLine(void*, const char* message) { qvt::core::log::Printf("%s", message); }

}  // namespace

TickClock PerformanceClock() {
  // The frequency is queried on the first call only and reused for every clock built afterwards.
  static const uint64_t frequency = platform::PerformanceFrequency();
  return TickClock{&ReadPerformanceCounter, nullptr, frequency};
}

LineSink LogSink() { return LineSink{&WriteLogLine, nullptr}; }

void LineSink::WriteV(const char* format, va_list args) const {
  char message[kMessageBuffer];
  // vsnprintf always terminates the buffer, so an over-long message reaches Write cut short; args
  // is consumed here, so each call needs a fresh va_list.
  std::vsnprintf(message, sizeof message, format, args);
  Write(message);
}

// The options become const members, so profiling, clock, sink and fault cap cannot change after
// construction.
HookRegistry::HookRegistry(const Options& options)
    : profiling_(options.profiling),
      clock_(options.clock),
      sink_(options.sink),
      maxFaultKeys_(options.maxFaultKeys) {}

void HookRegistry::Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink_.WriteV(format, args);
  va_end(args);
}

// --- registration -------------------------------------------------------------------

void HookRegistry::RegisterTransform(const char* name, TransformFn fn) {
  // A null function is dropped before Append, so dispatch calls fn without testing it; every
  // Register method does the same.
  if (fn == nullptr) return;
  Append(transforms_, name, fn);
  Line("host: + transform hook '%s'", Shown(name));
}

// shared may be null; ProvideShared then falls back to fn and copies its bytes.
void HookRegistry::RegisterProvider(const char* name, ProviderFn fn, SharedProviderFn shared) {
  if (fn == nullptr) return;
  Append(providers_, name, fn, shared);
  Line("host: + provider hook '%s'", Shown(name));
}

void HookRegistry::RegisterExists(const char* name, ExistsFn fn) {
  if (fn == nullptr) return;
  Append(existers_, name, fn);
  Line("host: + exists hook '%s'", Shown(name));
}

void HookRegistry::RegisterServed(const char* name, ServedFn fn, SharedServedFn shared) {
  if (fn == nullptr) return;
  Append(serveds_, name, fn, shared);
  Line("host: + served hook '%s'", Shown(name));
}

void HookRegistry::RegisterResolver(const char* name, ResolverFn fn) {
  if (fn == nullptr) return;
  Append(resolvers_, name, fn);
  Line("host: + resolver '%s'", Shown(name));
}

// --- dispatch -----------------------------------------------------------------------

template <typename F, typename S, typename Call, typename Drop>
bool HookRegistry::Dispatch(const char* kind, const std::vector<Hook<F, S>>& hooks,
                            std::string_view path, bool stopAtClaim, Call call, Drop dropOutput) {
  // Each hook's time runs from the end of the previous hook's call (or the start of the
  // dispatch) to the end of its own: one counter read per hook instead of two.
  uint64_t t0 = profiling_ ? clock_.Now() : 0;
  // The lists are read without a lock, so registration has to be finished before any dispatch
  // runs.
  for (const Hook<F, S>& hook : hooks) {
    // A hook that threw on this kind and path before is not called again; its skip still counts as
    // a call and still advances t0.
    if (IsHookFaulted(kind, hook.name, path)) {
      if (profiling_) t0 = FinishProfile(hook.stats.get(), t0, Outcome::Skip);
      continue;
    }
    bool claimed = false;
    try {
      // Any exception is caught, not only std::exception, so a module's throw never unwinds into
      // the host.
      claimed = call(hook);
    } catch (...) {
      // The hook's half-written output must not reach the next hook or the caller.
      dropOutput();
      // An empty view may have null data, so an empty literal is passed instead; at most 180 path
      // characters are printed.
      Line("host: %s hook '%s' crashed while handling '%.*s'; skipping", kind, Shown(hook.name),
           core::log::ShownLength(path, kCrashPathChars), path.data() != nullptr ? path.data() : "");
      MarkHookFaulted(kind, hook.name, path);
      if (profiling_) t0 = FinishProfile(hook.stats.get(), t0, Outcome::Fault);
      continue;
    }
    if (profiling_) {
      t0 = FinishProfile(hook.stats.get(), t0, claimed ? Outcome::Claimed : Outcome::Declined);
    }
    // For served hooks stopAtClaim is false and the call returns false anyway, so every served
    // hook runs.
    if (claimed && stopAtClaim) {
      // Only a claimed dispatch writes this, so one that nobody claims leaves the previous record
      // in place; a caller that needs to tell them apart clears it first with ForgetLastClaim.
      t_lastClaim = HookClaim{kind, hook.name};
      return true;
    }
  }
  // False when every hook declined, was skipped or threw, or the list is empty.
  return false;
}

bool HookRegistry::Provide(std::string_view path, Bytes& output) {
  return Dispatch(
      "provider", providers_, path, true, [&](const auto& hook) { return hook.fn(path, output); },
      [&] { output.clear(); });
}

bool HookRegistry::ProvideShared(std::string_view path, SharedBytes& output) {
  // Reused by each hook without a shared variant, then moved into the shared buffer of the one
  // that claims.
  Bytes scratch;
  return Dispatch(
      "provider", providers_, path, true,
      [&](const auto& hook) {
        if (hook.shared != nullptr) {
          output.reset();  // a claim stands for what this hook set, nothing earlier
          if (!hook.shared(path, output)) return false;
          if (output == nullptr) output = std::make_shared<const Bytes>();  // claimed, empty
          return true;
        }
        // Clearing keeps a declining hook's bytes out of the next hook's buffer.
        scratch.clear();
        if (!hook.fn(path, scratch)) return false;
        // The move hands the claimed bytes to the shared buffer without another copy.
        output = std::make_shared<const Bytes>(std::move(scratch));
        return true;
      },
      [&] { output.reset(); });
}

bool HookRegistry::Transform(std::string_view path, ByteSpan input, Bytes& output) {
  return Dispatch(
      "transform", transforms_, path, true,
      [&](const auto& hook) { return hook.fn(path, input, output); }, [&] { output.clear(); });
}

// Exists hooks only answer yes or no, so after a throw there is nothing to drop.
bool HookRegistry::Exists(std::string_view path) {
  return Dispatch(
      "exists", existers_, path, true, [&](const auto& hook) { return hook.fn(path); },
      NothingToDrop);
}

void HookRegistry::NotifyServed(std::string_view path, ByteSpan bytes) {
  Dispatch(
      "served", serveds_, path, false,
      [&](const auto& hook) {
        hook.fn(path, bytes);
        return false;  // served hooks never claim
      },
      NothingToDrop);
}

void HookRegistry::NotifyServedShared(std::string_view path, const SharedBytes& bytes) {
  // Built once for every hook without a shared variant; null bytes give an empty span, and the
  // shared variant is only called with non-null bytes.
  const ByteSpan view = bytes != nullptr ? ByteSpan(bytes->data(), bytes->size()) : ByteSpan();
  Dispatch(
      "served", serveds_, path, false,
      [&](const auto& hook) {
        if (hook.shared != nullptr && bytes != nullptr) {
          hook.shared(path, bytes);
        } else {
          hook.fn(path, view);
        }
        return false;
      },
      NothingToDrop);
}

// Same catch-all as Dispatch, but no fault memory and no claim record, so LastClaim never names a
// resolver.
bool HookRegistry::SafeResolve(const Hook<ResolverFn>& hook, uint32_t fileDataId,
                               std::string& path) {
  const uint64_t t0 = profiling_ ? clock_.Now() : 0;
  bool resolved = false;
  try {
    resolved = hook.fn(fileDataId, path);
  } catch (...) {
    // Resolvers have no fault memory: the next number, or the same one, asks again.
    path.clear();
    Line("host: resolver '%s' crashed while handling FileDataID %u; skipping", Shown(hook.name),
         fileDataId);
    // The returned tick is unused: each resolver is timed from its own t0, unlike the chained
    // timing in Dispatch.
    if (profiling_) FinishProfile(hook.stats.get(), t0, Outcome::Fault);
    return false;
  }
  if (profiling_) FinishProfile(hook.stats.get(), t0, resolved ? Outcome::Claimed : Outcome::Declined);
  return resolved;
}

bool HookRegistry::ResolveFdid(uint32_t fileDataId, std::string& path) {
  for (const Hook<ResolverFn>& hook : resolvers_) {
    // The first resolver returning true ends the walk, and path holds its answer.
    if (SafeResolve(hook, fileDataId, path)) return true;
  }
  return false;
}

void HookRegistry::WarmResolvers() {
  std::string scratch;
  // Calls each resolver once with FileDataID 0 into a discarded string; throws are caught by
  // SafeResolve and the calls appear in the statistics like any other.
  for (const Hook<ResolverFn>& hook : resolvers_) SafeResolve(hook, 0, scratch);
}

// --- fault memory -------------------------------------------------------------------

// Both run inside a dispatch, whose caller never sees an exception: when building the key
// runs out of memory, the hook counts as not faulted and the fault as not remembered.
bool HookRegistry::IsHookFaulted(const char* kind, const char* name, std::string_view path) {
  // Until the first fault is stored the count is 0, and a dispatch pays one atomic load per hook
  // with no key built and no mutex taken; acquire pairs with the release increment in
  // MarkHookFaulted.
  if (faultedCount_.load(std::memory_order_acquire) == 0) return false;
  try {
    const std::string key = FaultKey(kind, name, path);
    std::lock_guard<std::mutex> lock(faultedMutex_);
    return faulted_.count(key) != 0;
  } catch (...) {
    return false;
  }
}

void HookRegistry::MarkHookFaulted(const char* kind, const char* name, std::string_view path) {
  bool announceCap = false;
  try {
    const std::string key = FaultKey(kind, name, path);
    std::lock_guard<std::mutex> lock(faultedMutex_);
    // At the cap no key is added. announceCap turns true once, for the first new key turned away.
    // With the default cap of 4,096, the 4,097th distinct fault is still logged by Dispatch, but
    // that hook keeps being called for that path.
    if (faulted_.size() >= maxFaultKeys_) {
      announceCap = !faultCapLogged_ && faulted_.count(key) == 0;
      faultCapLogged_ = faultCapLogged_ || announceCap;
    } else if (faulted_.insert(key).second) {
      faultedCount_.fetch_add(1, std::memory_order_release);
    }
  } catch (...) {
    return;
  }
  // Written after the mutex is released, so the sink never runs with faultedMutex_ held.
  if (announceCap) {
    Line("host: %zu hook faults remembered; further faults are logged but not remembered",
         maxFaultKeys_);
  }
}

// --- statistics ---------------------------------------------------------------------

uint64_t HookRegistry::FinishProfile(HookStats* shards, uint64_t t0, Outcome outcome) {
  HookStats& stats = shards[ThreadShard()];
  const uint64_t end = clock_.Now();
  // Covers the hook's call plus its fault check, and for a fault the crash line, since the
  // previous hook's time ended.
  const uint64_t elapsed = end - t0;
  bool waited = false;
  {
    // A shard is shared by threads beyond the first kStatShards and is also read by the report, so
    // it is locked even though contention is rare.
    SpinGuard guard(stats.lock);
    ++stats.calls;
    if (outcome == Outcome::Claimed) ++stats.claimed;
    if (outcome == Outcome::Fault) ++stats.faults;
    if (outcome == Outcome::Skip) ++stats.skips;
    stats.totalTicks += elapsed;
    stats.maxTicks = std::max(stats.maxTicks, elapsed);
    waited = guard.waited();
  }
  // Time spent waiting for a busy statistics lock belongs to no hook.
  return waited ? clock_.Now() : end;
}

template <typename F, typename S>
void HookRegistry::LogAndResetKind(const char* kind, const std::vector<Hook<F, S>>& hooks,
                                   double msPerTick) {
  for (const Hook<F, S>& hook : hooks) {
    HookStats copy;
    // Each shard is read and zeroed under its own lock, so counts added during the report go into
    // the next report instead of being lost.
    for (size_t i = 0; i < kStatShards; ++i) {
      HookStats& s = hook.stats[i];
      SpinGuard guard(s.lock);
      copy.calls += std::exchange(s.calls, 0);
      copy.claimed += std::exchange(s.claimed, 0);
      copy.totalTicks += std::exchange(s.totalTicks, 0);
      // The maximum over all shards, not a sum.
      copy.maxTicks = std::max(copy.maxTicks, std::exchange(s.maxTicks, 0));
      copy.faults += std::exchange(s.faults, 0);
      copy.skips += std::exchange(s.skips, 0);
    }
    // A hook with no calls since the last report writes no line.
    if (copy.calls == 0) continue;
    // With 10,000,000 ticks per second, msPerTick is 0.0001, so 25,000 ticks give 2.5 ms.
    const double totalMs = static_cast<double>(copy.totalTicks) * msPerTick;
    Line("host-prof-hook: phase=%s name='%s' calls=%llu claimed=%llu total_ms=%.3f avg_ms=%.3f "
         "max_ms=%.3f faults=%llu skips=%llu",
         kind, Shown(hook.name), Ull(copy.calls), Ull(copy.claimed), totalMs,
         totalMs / static_cast<double>(copy.calls), static_cast<double>(copy.maxTicks) * msPerTick,
         Ull(copy.faults), Ull(copy.skips));
  }
}

void HookRegistry::LogAndResetHandlerProfile() {
  // With profiling off nothing was recorded, so no line is written.
  if (!profiling_) return;
  // A zero frequency gives 0.0 instead of a division by zero, so counts still appear, with times
  // of zero.
  const double msPerTick =
      clock_.frequency != 0 ? 1000.0 / static_cast<double>(clock_.frequency) : 0.0;
  LogAndResetKind("provider", providers_, msPerTick);
  LogAndResetKind("transform", transforms_, msPerTick);
  LogAndResetKind("exists", existers_, msPerTick);
  LogAndResetKind("served", serveds_, msPerTick);
  LogAndResetKind("resolver", resolvers_, msPerTick);
}

uint32_t HookRegistry::HandlerCount() const {
  return static_cast<uint32_t>(transforms_.size() + providers_.size() + existers_.size() +
                               serveds_.size() + resolvers_.size());
}

void HookRegistry::LogRegisteredHandlers() {
  Line("host: %u hook(s) registered (transform=%zu provider=%zu exists=%zu served=%zu "
       "resolver=%zu)",
       HandlerCount(), transforms_.size(), providers_.size(), existers_.size(), serveds_.size(),
       resolvers_.size());
  for (const auto& h : transforms_) Line("host:   transform <- %s", Shown(h.name));
  for (const auto& h : providers_) Line("host:   provider  <- %s", Shown(h.name));
  for (const auto& h : existers_) Line("host:   exists    <- %s", Shown(h.name));
  for (const auto& h : serveds_) Line("host:   served    <- %s", Shown(h.name));
  for (const auto& h : resolvers_) Line("host:   resolver  <- %s", Shown(h.name));
}

// --- shared services ----------------------------------------------------------------

void HookRegistry::MarkModernTexture(std::string_view path) {
  // Normalising before taking the lock keeps the allocation outside the critical section;
  // inserting a path already present changes nothing.
  std::string key = NormaliseTexturePath(path);
  std::lock_guard<std::mutex> lock(modernTextureMutex_);
  modernTextures_.insert(std::move(key));
}

bool HookRegistry::IsModernTexture(std::string_view path) {
  const std::string key = NormaliseTexturePath(path);
  std::lock_guard<std::mutex> lock(modernTextureMutex_);
  return modernTextures_.count(key) != 0;
}

// --- the process-wide registry ------------------------------------------------------

bool ProfilingEnabled() {
  // Read once on the first call and cached for the life of the process.
  static const bool enabled = config::Env("QVT_HOST_PROFILE", true);
  return enabled;
}

HookRegistry& ProcessRegistry() {
  // Allocated with new and never deleted, so it stays usable while static objects are being
  // destroyed; the first caller, registration or dispatch, builds it.
  static HookRegistry* registry =
      new HookRegistry(HookRegistry::Options{ProfilingEnabled(), PerformanceClock(), LogSink()});
  return *registry;
}

// The two-argument provider and served forms register no shared variant.
void RegisterTransform(const char* name, TransformFn fn) { ProcessRegistry().RegisterTransform(name, fn); }
void RegisterProvider(const char* name, ProviderFn fn) { ProcessRegistry().RegisterProvider(name, fn); }
void RegisterProvider(const char* name, ProviderFn fn, SharedProviderFn shared) {
  ProcessRegistry().RegisterProvider(name, fn, shared);
}
void RegisterExists(const char* name, ExistsFn fn) { ProcessRegistry().RegisterExists(name, fn); }
void RegisterServed(const char* name, ServedFn fn) { ProcessRegistry().RegisterServed(name, fn); }
void RegisterServed(const char* name, ServedFn fn, SharedServedFn shared) {
  ProcessRegistry().RegisterServed(name, fn, shared);
}
void RegisterResolver(const char* name, ResolverFn fn) { ProcessRegistry().RegisterResolver(name, fn); }

bool Provide(std::string_view path, Bytes& output) { return ProcessRegistry().Provide(path, output); }
bool Transform(std::string_view path, ByteSpan input, Bytes& output) {
  return ProcessRegistry().Transform(path, input, output);
}
bool Exists(std::string_view path) { return ProcessRegistry().Exists(path); }
void NotifyServed(std::string_view path, ByteSpan bytes) { ProcessRegistry().NotifyServed(path, bytes); }
bool ProvideShared(std::string_view path, SharedBytes& output) {
  return ProcessRegistry().ProvideShared(path, output);
}
void NotifyServedShared(std::string_view path, const SharedBytes& bytes) {
  ProcessRegistry().NotifyServedShared(path, bytes);
}
bool ResolveFdid(uint32_t fileDataId, std::string& path) {
  return ProcessRegistry().ResolveFdid(fileDataId, path);
}
void WarmResolvers() { ProcessRegistry().WarmResolvers(); }

// Returns a copy of this thread's record; kind points at a literal from Dispatch, name at the
// module's own string.
HookClaim LastClaim() { return t_lastClaim; }
void ForgetLastClaim() { t_lastClaim = HookClaim{}; }

// Relaxed order: no other data is published through this flag, which is set before work starts.
void SetProductsKept(bool kept) { g_productsKept.store(kept, std::memory_order_relaxed); }
bool ProductsKept() { return g_productsKept.load(std::memory_order_relaxed); }

// The member setter takes no lock, so the root is to be set before reader threads start;
// ClientRoot returns a copy.
void SetClientRoot(std::string root) { ProcessRegistry().SetClientRoot(std::move(root)); }
std::string ClientRoot() { return ProcessRegistry().ClientRoot(); }
void MarkModernTexture(std::string_view path) { ProcessRegistry().MarkModernTexture(path); }
bool IsModernTexture(std::string_view path) { return ProcessRegistry().IsModernTexture(path); }

uint32_t HandlerCount() { return ProcessRegistry().HandlerCount(); }
void LogRegisteredHandlers() { ProcessRegistry().LogRegisteredHandlers(); }
void LogAndResetHandlerProfile() { ProcessRegistry().LogAndResetHandlerProfile(); }

}  // namespace qvt::host
