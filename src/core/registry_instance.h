#pragma once
// The hook registry as an object. The process has one, behind the free functions of
// core/registry.h; tests build their own with a hand-driven clock and a line capture.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/hooks.h"
#include "core/registry_clock.h"
#include "core/registry_sink.h"

namespace qvt::host {

// Call statistics of a hook. One cache line each; `lock` is a one-byte spinlock held only
// for a few additions. Every hook has kStatShards of them and a thread records into the one
// of its own shard, so that serve workers calling the same hooks at once do not bounce one
// line between their cores; the report adds the shards up.
struct alignas(64) HookStats {
  std::atomic<uint8_t> lock{0};
  uint64_t calls = 0;       // including skipped calls and calls that threw
  uint64_t claimed = 0;     // returned true (never for served hooks)
  uint64_t totalTicks = 0;
  uint64_t maxTicks = 0;
  uint64_t faults = 0;      // ended in an exception
  uint64_t skips = 0;       // skipped: the hook faulted on this path before
};

constexpr size_t kStatShards = 16;

template <typename F, typename Shared = std::nullptr_t>
struct Hook {
  const char* name;  // owned by the registering module; null shows as "(unnamed)"
  F fn;
  Shared shared;     // the variant on shared bytes, when the module has one
  std::unique_ptr<HookStats[]> stats;  // kStatShards records
};

// Distinct (kind, hook, path) faults remembered at most. A peer can send endless distinct
// paths that make a hook throw; beyond this many the faults are still logged and counted
// but the hook is no longer skipped for the new paths.
constexpr size_t kMaxFaultKeys = 4096;

class HookRegistry {
 public:
  struct Options {
    bool profiling = true;
    TickClock clock;
    LineSink sink;
    size_t maxFaultKeys = kMaxFaultKeys;
  };

  explicit HookRegistry(const Options& options);
  HookRegistry(const HookRegistry&) = delete;
  HookRegistry& operator=(const HookRegistry&) = delete;

  void RegisterTransform(const char* name, TransformFn fn);
  void RegisterProvider(const char* name, ProviderFn fn, SharedProviderFn shared = nullptr);
  void RegisterExists(const char* name, ExistsFn fn);
  void RegisterServed(const char* name, ServedFn fn, SharedServedFn shared = nullptr);
  void RegisterResolver(const char* name, ResolverFn fn);

  bool Provide(std::string_view path, Bytes& output);
  bool Transform(std::string_view path, ByteSpan input, Bytes& output);
  bool Exists(std::string_view path);
  void NotifyServed(std::string_view path, ByteSpan bytes);
  bool ProvideShared(std::string_view path, SharedBytes& output);
  void NotifyServedShared(std::string_view path, const SharedBytes& bytes);
  bool ResolveFdid(uint32_t fileDataId, std::string& path);
  void WarmResolvers();

  void SetClientRoot(std::string root) { clientRoot_ = std::move(root); }
  const std::string& ClientRoot() const { return clientRoot_; }
  void MarkModernTexture(std::string_view path);
  bool IsModernTexture(std::string_view path);

  uint32_t HandlerCount() const;
  bool Profiling() const { return profiling_; }
  void LogRegisteredHandlers();
  void LogAndResetHandlerProfile();

 private:
  enum class Outcome : uint8_t { Declined, Claimed, Fault, Skip };

  // `call` runs one hook; `dropOutput` empties what a hook that threw left half-written.
  template <typename F, typename S, typename Call, typename Drop>
  bool Dispatch(const char* kind, const std::vector<Hook<F, S>>& hooks, std::string_view path,
                bool stopAtClaim, Call call, Drop dropOutput);
  bool SafeResolve(const Hook<ResolverFn>& hook, uint32_t fileDataId, std::string& path);
  bool IsHookFaulted(const char* kind, const char* name, std::string_view path);
  void MarkHookFaulted(const char* kind, const char* name, std::string_view path);
  // Records one call; returns the tick at which the next hook's time starts.
  uint64_t FinishProfile(HookStats* shards, uint64_t t0, Outcome outcome);
  template <typename F, typename S>
  void LogAndResetKind(const char* kind, const std::vector<Hook<F, S>>& hooks, double msPerTick);
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const bool profiling_;
  const TickClock clock_;
  const LineSink sink_;
  const size_t maxFaultKeys_;

  // Filled during static initialisation, read without a lock afterwards.
  std::vector<Hook<TransformFn>> transforms_;
  std::vector<Hook<ProviderFn, SharedProviderFn>> providers_;
  std::vector<Hook<ExistsFn>> existers_;
  std::vector<Hook<ServedFn, SharedServedFn>> serveds_;
  std::vector<Hook<ResolverFn>> resolvers_;

  std::mutex faultedMutex_;
  std::unordered_set<std::string> faulted_;
  std::atomic<uint64_t> faultedCount_{0};  // 0: nothing ever faulted, skip the mutex
  bool faultCapLogged_ = false;            // under faultedMutex_

  std::mutex modernTextureMutex_;
  std::unordered_set<std::string> modernTextures_;

  std::string clientRoot_;  // set once before any reader thread starts
};

// The process-wide registry behind the free functions; created at first use, never destroyed.
HookRegistry& ProcessRegistry();

}  // namespace qvt::host
