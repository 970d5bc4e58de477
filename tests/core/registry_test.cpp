/*
 * Drives HookRegistry through a hand-driven clock and a line sink that captures every logged line,
 * then checks exact log text and the per-hook profile reports. The hooks are plain functions that
 * update shared globals. This lets each test count calls, see the output a hook was handed, and
 * advance time by a known number of ticks. The tests cover fault isolation per hook and exact
 * path, resolvers, the profile report and its reset, registration lines, the per-thread last
 * claim, the modern texture set, the cap on remembered faults, concurrent dispatch and
 * shared-bytes dispatch. Each test builds its own registry, and SetUp resets the clock globals
 * that tests share.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/registry.h"
#include "core/registry_instance.h"

namespace qvt::host {
namespace {

// Hand-driven clock: hooks advance it by the time they "take". It never reads 0.
constexpr uint64_t kClockStart = 5'000'000;
// At a million ticks per second, a report's milliseconds are ticks divided by 1000, so
// Advance(2000) shows as 2.000 ms.
constexpr uint64_t kTicksPerSecond = 1'000'000;  // one tick per microsecond
// Atomic because the concurrency test reads and bumps it from eight threads at once.
std::atomic<uint64_t> g_now{kClockStart};
// Counted so that a test can prove a registry with profiling off never reads the clock.
std::atomic<int> g_clockReads{0};

uint64_t ReadFakeClock(void*) {
  ++g_clockReads;
  return g_now.load();
}
void Advance(uint64_t ticks) { g_now += ticks; }

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Case-insensitive substring test on a lowered copy, so "World\\Bad.m2" and "world/bad.m2" both
// match "bad". The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
bool Mentions(std::string_view path, std::string_view word) {
  std::string lower(path);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

class RegistryTest : public ::testing::Test {
 protected:
  // The clock globals outlive each test, so every test starts from the same tick and read count.
  void SetUp() override {
    g_now = kClockStart;
    g_clockReads = 0;
  }

  // Field order is profiling flag, clock (read function, context, ticks per second), sink and
  // fault-key cap. The sink's context is this fixture, so every logged line lands in lines_.
  HookRegistry::Options Options(bool profiling = true, size_t maxFaultKeys = kMaxFaultKeys) {
    return HookRegistry::Options{profiling, TickClock{&ReadFakeClock, nullptr, kTicksPerSecond},
                                 LineSink{&Capture, this}, maxFaultKeys};
  }

  // Returns the collected lines and empties the list; tests call it after registering to drop the
  // "+ hook" lines before checking what a dispatch logs.
  std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  // Static with a void* context to fit LineSink's plain function pointer; it locks because
  // concurrent dispatch logs from several threads.
  static void Capture(void* context, const char* message) {
    auto* self = static_cast<RegistryTest*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(message);
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// --- fault isolation ----------------------------------------------------------------

std::atomic<int> g_flakyCalls{0};
// Records the output exactly as BackupProvider received it, to show whether the registry cleared
// or passed on what the previous hook left.
std::string g_backupSaw;

// Throws for any spelling of a "bad" path after writing into the output; leaves "left" in
// the output and declines for "decline"; declines everything else untouched.
bool FlakyProvider(std::string_view path, Bytes& out) {
  ++g_flakyCalls;
  // Each real call costs 2000 ticks (2 ms); a skipped call never reaches this line and so adds no
  // time.
  Advance(2000);
  if (Mentions(path, "bad")) {
    out = BytesOf("half");
    throw std::runtime_error("boom");
  }
  if (path == "decline") out = BytesOf("left");
  return false;
}

// Claims only "bad" paths, at 500 ticks (0.5 ms) per call.
bool BackupProvider(std::string_view path, Bytes& out) {
  g_backupSaw = Text(out);
  Advance(500);
  if (!Mentions(path, "bad")) return false;
  out = BytesOf("backup");
  return true;
}

TEST_F(RegistryTest, ProviderFaultIsIsolatedToItsExactPath) {
  HookRegistry registry(Options());
  registry.RegisterProvider("flaky", &FlakyProvider);
  registry.RegisterProvider("backup", &BackupProvider);
  TakeLines();
  // The counter is global and also used by the shared-bytes test, so it is zeroed after
  // registration.
  g_flakyCalls = 0;

  struct Row {
    const char* path;
    const char* initial;
    bool result;
    const char* output;
    int flakyCalls;        // cumulative
    const char* backupSaw;  // output as the second provider received it
    bool crashLine;
  };
  // Rows run in order and build on each other: fault memory and the call count carry over from row
  // to row.
  const Row rows[] = {
      {"World\\Bad.m2", "", true, "backup", 1, "", true},  // half output cleared, next asked
      {"World\\Bad.m2", "", true, "backup", 1, "", false},  // skipped from now on
      {"world/bad.m2", "", true, "backup", 2, "", true},    // another spelling: asked again
      {"World\\Bad.m2", "", true, "backup", 2, "", false},
      {"decline", "", false, "left", 3, "left", false},  // a decline's output passes on
      {"other", "pre", false, "pre", 4, "pre", false},   // never cleared before a hook
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Bytes output = BytesOf(row.initial);
    // A sentinel that tells "not called" apart from "called with an empty output".
    g_backupSaw = "(not called)";
    EXPECT_EQ(registry.Provide(row.path, output), row.result);
    EXPECT_EQ(Text(output), row.output);
    EXPECT_EQ(g_flakyCalls.load(), row.flakyCalls);
    EXPECT_EQ(g_backupSaw, row.backupSaw);
    std::vector<std::string> want;
    // Only rows where the flaky hook actually threw expect a crash line; skipped rows log nothing.
    if (row.crashLine) {
      want.push_back(std::string("host: provider hook 'flaky' crashed while handling '") +
                     row.path + "'; skipping");
    }
    EXPECT_EQ(TakeLines(), want);
  }

  // Skipped calls count (no time passes in them), faulted calls count with their time.
  registry.LogAndResetHandlerProfile();
  // Flaky ran 4 times at 2000 ticks, giving 8.000 ms, averaged over all 6 calls including 2 skips
  // (1.333); its 2 faults are the two spellings. Backup ran in all 6 rows at 500 ticks (3.000 ms)
  // and claimed the 4 "bad" rows.
  const std::vector<std::string> report = {
      "host-prof-hook: phase=provider name='flaky' calls=6 claimed=0 total_ms=8.000 "
      "avg_ms=1.333 max_ms=2.000 faults=2 skips=2",
      "host-prof-hook: phase=provider name='backup' calls=6 claimed=4 total_ms=3.000 "
      "avg_ms=0.500 max_ms=0.500 faults=0 skips=0",
  };
  EXPECT_EQ(TakeLines(), report);
}

std::string g_peekSaw;

// Throws an int, so the registry must catch thrown values of any type, not only std::exception.
bool HalfWriter(std::string_view, ByteSpan, Bytes& out) {
  out = BytesOf("partial");
  throw 42;  // not even a std::exception
}

bool Peek(std::string_view, ByteSpan, Bytes& out) {
  g_peekSaw = Text(out);
  return false;
}

TEST_F(RegistryTest, TransformThatThrowsMidWayLeavesAnEmptyOutput) {
  HookRegistry registry(Options(false));
  registry.RegisterTransform("half", &HalfWriter);
  registry.RegisterTransform("peek", &Peek);
  const Bytes input = BytesOf("input");
  Bytes output = BytesOf("stale");
  g_peekSaw = "(not called)";
  // "stale" is overwritten with "partial" before the throw. Peek then sees an empty output and
  // declines, so Transform returns false and the output ends empty.
  EXPECT_FALSE(registry.Transform("a.blp", input, output));
  EXPECT_EQ(g_peekSaw, "");
  EXPECT_TRUE(output.empty());
}

// One throwing hook and one follower per kind: the crash line names the kind, and the
// follower still runs in the same dispatch.
std::atomic<int> g_followers{0};
bool ThrowProvide(std::string_view, Bytes&) { throw std::runtime_error("x"); }
// Followers return true on every call, so any dispatch that reaches them ends claimed.
bool FollowProvide(std::string_view, Bytes&) { return ++g_followers > 0; }
bool ThrowTransform(std::string_view, ByteSpan, Bytes&) { throw std::runtime_error("x"); }
bool FollowTransform(std::string_view, ByteSpan, Bytes&) { return ++g_followers > 0; }
bool ThrowExists(std::string_view) { throw std::runtime_error("x"); }
bool FollowExists(std::string_view) { return ++g_followers > 0; }
void ThrowServed(std::string_view, ByteSpan) { throw std::runtime_error("x"); }
void FollowServed(std::string_view, ByteSpan) { ++g_followers; }

TEST_F(RegistryTest, EveryKindIsolatesAThrowingHook) {
  // setUp registers the throwing hook under the given name, then a "next" follower. dispatch runs
  // one dispatch and returns whether it was claimed; served has no claim, so it always returns
  // true.
  struct Row {
    const char* kind;
    void (*setUp)(HookRegistry&, const char* name);
    bool (*dispatch)(HookRegistry&, std::string_view);
  };
  const Row rows[] = {
      {"provider",
       [](HookRegistry& r, const char* n) {
         r.RegisterProvider(n, &ThrowProvide);
         r.RegisterProvider("next", &FollowProvide);
       },
       [](HookRegistry& r, std::string_view p) {
         Bytes out;
         return r.Provide(p, out);
       }},
      {"transform",
       [](HookRegistry& r, const char* n) {
         r.RegisterTransform(n, &ThrowTransform);
         r.RegisterTransform("next", &FollowTransform);
       },
       [](HookRegistry& r, std::string_view p) {
         Bytes out;
         return r.Transform(p, {}, out);
       }},
      {"exists",
       [](HookRegistry& r, const char* n) {
         r.RegisterExists(n, &ThrowExists);
         r.RegisterExists("next", &FollowExists);
       },
       [](HookRegistry& r, std::string_view p) { return r.Exists(p); }},
      {"served",
       [](HookRegistry& r, const char* n) {
         r.RegisterServed(n, &ThrowServed);
         r.RegisterServed("next", &FollowServed);
       },
       [](HookRegistry& r, std::string_view p) {
         r.NotifyServed(p, {});
         return true;
       }},
  };
  // A 500-character path: the line shows its first 180 characters, the fault memory holds
  // all 500, so a path that differs only after character 180 still reaches the hook.
  const std::string longPath = std::string(499, 'p') + "1";
  // Differs from longPath only at the last of its 500 characters.
  const std::string longTwin = std::string(499, 'p') + "2";
  for (const Row& row : rows) {
    // A null name must appear in lines as "(unnamed)".
    for (const char* name : {"boom", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(row.kind) + (name ? " named" : " unnamed"));
      // A fresh registry for each case, so fault memory from an earlier kind or name cannot skip a
      // hook here.
      HookRegistry registry(Options(false));
      row.setUp(registry, name);
      TakeLines();
      g_followers = 0;
      const std::string prefix = std::string("host: ") + row.kind + " hook '" +
                                 (name ? name : "(unnamed)") + "' crashed while handling '";
      // The logged path is cut to exactly 180 characters, with nothing marking the cut.
      const std::string cut = std::string(180, 'p') + "'; skipping";

      // First longPath crashes and logs; the second is skipped silently. longTwin is a separate
      // fault key, so it crashes again, and its line matches the first because both cut to the
      // same 180 characters. The empty view logs an empty path. The follower runs in all four
      // dispatches.
      EXPECT_TRUE(row.dispatch(registry, longPath));
      EXPECT_TRUE(row.dispatch(registry, longPath));
      EXPECT_TRUE(row.dispatch(registry, longTwin));
      EXPECT_TRUE(row.dispatch(registry, std::string_view{}));  // no data at all
      EXPECT_EQ(g_followers.load(), 4);
      const std::vector<std::string> want = {prefix + cut, prefix + cut, prefix + "'; skipping"};
      EXPECT_EQ(TakeLines(), want);
    }
  }
}

// --- resolvers ----------------------------------------------------------------------

std::vector<uint32_t> g_resolverAsked;

// Records each id it is asked for and writes garbage before throwing.
bool ThrowingResolver(uint32_t id, std::string& path) {
  g_resolverAsked.push_back(id);
  path = "garbage";
  throw std::runtime_error("x");
}

// Claims odd ids only, as "file" plus the id.
bool OddResolver(uint32_t id, std::string& path) {
  if (id % 2 == 0) return false;
  path = "file" + std::to_string(id);
  return true;
}

TEST_F(RegistryTest, ThrowingResolverIsAskedEveryTimeAndCountsAsUnresolved) {
  HookRegistry registry(Options());
  std::string path;
  // With no resolvers, warming does nothing and every lookup fails.
  registry.WarmResolvers();  // no resolvers: nothing happens
  EXPECT_FALSE(registry.ResolveFdid(7, path));

  registry.RegisterResolver("bad", &ThrowingResolver);
  registry.RegisterResolver("db2", &OddResolver);
  TakeLines();
  g_resolverAsked.clear();

  // "bad" throws, and db2 claims 7 as "file7". Resolver faults are not remembered, so the second
  // lookup of 7 asks "bad" again.
  EXPECT_TRUE(registry.ResolveFdid(7, path));
  EXPECT_EQ(path, "file7");
  EXPECT_TRUE(registry.ResolveFdid(7, path));
  path = "kept?";
  EXPECT_FALSE(registry.ResolveFdid(8, path));
  EXPECT_EQ(path, "");  // the throwing resolver's garbage was cleared
  registry.WarmResolvers();
  // WarmResolvers asks each resolver with id 0, which OddResolver declines as even.
  EXPECT_EQ(g_resolverAsked, (std::vector<uint32_t>{7, 7, 8, 0}));

  const std::string crash = "host: resolver 'bad' crashed while handling FileDataID ";
  const std::vector<std::string> want = {crash + "7; skipping", crash + "7; skipping",
                                         crash + "8; skipping", crash + "0; skipping"};
  EXPECT_EQ(TakeLines(), want);
  registry.LogAndResetHandlerProfile();
  // Zero times because neither resolver advances the clock. db2 claimed 7 twice and declined 8 and
  // 0; skips stay 0 since resolvers are never skipped.
  const std::vector<std::string> report = {
      "host-prof-hook: phase=resolver name='bad' calls=4 claimed=0 total_ms=0.000 avg_ms=0.000 "
      "max_ms=0.000 faults=4 skips=0",
      "host-prof-hook: phase=resolver name='db2' calls=4 claimed=2 total_ms=0.000 avg_ms=0.000 "
      "max_ms=0.000 faults=0 skips=0",
  };
  EXPECT_EQ(TakeLines(), report);
}

// --- statistics report --------------------------------------------------------------

bool TimedTransform(std::string_view path, ByteSpan, Bytes& out) {
  // Time passes before the throw, so a faulted call still adds its 1500 ticks.
  Advance(1500);
  if (path == "throw") throw std::runtime_error("x");
  out = BytesOf("t");
  return true;
}
// 12345 ticks print as 12.345 ms.
bool SlowestProvider(std::string_view, Bytes&) {
  Advance(12345);
  return false;
}
bool NeverExists(std::string_view) { return false; }
void TimedServed(std::string_view, ByteSpan) { Advance(250); }
bool TimedResolver(uint32_t, std::string&) {
  Advance(100);
  return false;
}

TEST_F(RegistryTest, HookReportListsCalledHooksKindByKindAndResets) {
  HookRegistry registry(Options());
  registry.RegisterTransform("modern-blp", &TimedTransform);
  registry.RegisterExists("modern-m3", &NeverExists);
  // A null name is accepted and reported as '(unnamed)'.
  registry.RegisterServed(nullptr, &TimedServed);
  registry.RegisterResolver("db2", &TimedResolver);
  registry.RegisterProvider("cache", &SlowestProvider);
  TakeLines();

  Bytes out;
  std::string path;
  EXPECT_TRUE(registry.Transform("a", {}, out));
  EXPECT_FALSE(registry.Transform("throw", {}, out));
  EXPECT_TRUE(registry.Transform("b", {}, out));
  EXPECT_FALSE(registry.Provide("x", out));
  registry.NotifyServed("x", {});
  registry.NotifyServed("y", {});
  EXPECT_FALSE(registry.ResolveFdid(5, path));
  TakeLines();

  registry.LogAndResetHandlerProfile();
  // Rows come kind by kind (provider, transform, served, resolver), not in registration order. The
  // exists hook was never called, so it has no row. Transform: 3 calls at 1500 ticks give 4.500
  // ms, with 2 claims and 1 fault.
  const std::vector<std::string> want = {
      "host-prof-hook: phase=provider name='cache' calls=1 claimed=0 total_ms=12.345 "
      "avg_ms=12.345 max_ms=12.345 faults=0 skips=0",
      "host-prof-hook: phase=transform name='modern-blp' calls=3 claimed=2 total_ms=4.500 "
      "avg_ms=1.500 max_ms=1.500 faults=1 skips=0",
      "host-prof-hook: phase=served name='(unnamed)' calls=2 claimed=0 total_ms=0.500 "
      "avg_ms=0.250 max_ms=0.250 faults=0 skips=0",
      "host-prof-hook: phase=resolver name='db2' calls=1 claimed=0 total_ms=0.100 avg_ms=0.100 "
      "max_ms=0.100 faults=0 skips=0",
  };
  EXPECT_EQ(TakeLines(), want);
  // The report reset every counter, so a second report right away prints nothing.
  registry.LogAndResetHandlerProfile();
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(RegistryTest, ProfilingOffReadsNoClockAndReportsNothing) {
  HookRegistry registry(Options(false));
  registry.RegisterTransform("t", &TimedTransform);
  registry.RegisterResolver("r", &TimedResolver);
  Bytes out;
  std::string path;
  registry.Transform("a", {}, out);
  registry.Transform("throw", {}, out);
  registry.Transform("throw", {}, out);
  registry.ResolveFdid(1, path);
  TakeLines();
  registry.LogAndResetHandlerProfile();
  EXPECT_TRUE(TakeLines().empty());
  // Even the faulted calls read no clock when profiling is off.
  EXPECT_EQ(g_clockReads.load(), 0);
}

// --- registration -------------------------------------------------------------------

bool AnyTransform(std::string_view, ByteSpan, Bytes&) { return false; }
bool AnyProvider(std::string_view, Bytes&) { return false; }
bool AnyExists(std::string_view) { return false; }
void AnyServed(std::string_view, ByteSpan) {}
bool AnyResolver(uint32_t, std::string&) { return false; }

TEST_F(RegistryTest, RegistrationLinesAndTheRegisteredList) {
  HookRegistry registry(Options());
  registry.RegisterTransform("modern-blp", &AnyTransform);
  registry.RegisterTransform("modern-wmo", &AnyTransform);
  registry.RegisterProvider("modern-m3", &AnyProvider);
  registry.RegisterExists("modern-m3", &AnyExists);
  for (const char* name : {"modern-m2", "modern-anim", "modern-adt", "modern-wdt", "modern-wdl"}) {
    registry.RegisterTransform(name, &AnyTransform);
  }
  registry.RegisterServed("prefetch", &AnyServed);
  registry.RegisterResolver("db2", &AnyResolver);
  registry.RegisterProvider("cache", &AnyProvider);
  registry.RegisterServed("cache", &AnyServed);
  // A null function is dropped with no line and no count; a null name, as in the next call, is
  // kept as "(unnamed)".
  registry.RegisterTransform("ignored", nullptr);
  registry.RegisterResolver("ignored", nullptr);
  registry.RegisterExists(nullptr, &AnyExists);

  const std::vector<std::string> registered = {
      "host: + transform hook 'modern-blp'", "host: + transform hook 'modern-wmo'",
      "host: + provider hook 'modern-m3'",   "host: + exists hook 'modern-m3'",
      "host: + transform hook 'modern-m2'",  "host: + transform hook 'modern-anim'",
      "host: + transform hook 'modern-adt'", "host: + transform hook 'modern-wdt'",
      "host: + transform hook 'modern-wdl'", "host: + served hook 'prefetch'",
      "host: + resolver 'db2'",              "host: + provider hook 'cache'",
      "host: + served hook 'cache'",         "host: + exists hook '(unnamed)'",
  };
  EXPECT_EQ(TakeLines(), registered);
  // 7 transforms, 2 providers, 2 exists, 2 served and 1 resolver make 14.
  EXPECT_EQ(registry.HandlerCount(), 14u);

  registry.LogRegisteredHandlers();
  // Grouped by kind (transform, provider, exists, served, resolver) in registration order within a
  // kind, with the kind padded to one column width.
  const std::vector<std::string> listed = {
      "host: 14 hook(s) registered (transform=7 provider=2 exists=2 served=2 resolver=1)",
      "host:   transform <- modern-blp",
      "host:   transform <- modern-wmo",
      "host:   transform <- modern-m2",
      "host:   transform <- modern-anim",
      "host:   transform <- modern-adt",
      "host:   transform <- modern-wdt",
      "host:   transform <- modern-wdl",
      "host:   provider  <- modern-m3",
      "host:   provider  <- cache",
      "host:   exists    <- modern-m3",
      "host:   exists    <- (unnamed)",
      "host:   served    <- prefetch",
      "host:   served    <- cache",
      "host:   resolver  <- db2",
  };
  EXPECT_EQ(TakeLines(), listed);
}

// --- shared services ----------------------------------------------------------------

bool ClaimsTiles(std::string_view path, ByteSpan, Bytes& out) {
  // Writes output even when it declines; that write alone is not a claim.
  out = BytesOf("tile");
  return path.ends_with(".adt");
}
bool ClaimsNothing(std::string_view, ByteSpan, Bytes&) { return false; }
bool SuppliesModels(std::string_view path, Bytes&) { return path.ends_with(".m2"); }

using Claim = std::pair<std::string, std::string>;
// LastClaim may hold null kind or name; both become "" so that "no claim" compares as a pair of
// empty strings.
Claim Claimed() {
  const HookClaim claim = LastClaim();
  return {claim.kind != nullptr ? claim.kind : "", claim.name != nullptr ? claim.name : ""};
}

// The last hook that claimed a dispatch on this thread, whatever dispatches declined since;
// a claim on another thread is that thread's own.
TEST_F(RegistryTest, TheLastClaimOfTheThreadNamesItsHook) {
  HookRegistry registry(Options());
  registry.RegisterTransform("nothing", &ClaimsNothing);
  registry.RegisterTransform("tiles", &ClaimsTiles);
  registry.RegisterProvider("models", &SuppliesModels);
  // Clears any claim an earlier test left on this thread.
  ForgetLastClaim();
  Bytes out;
  EXPECT_FALSE(registry.Transform("a.blp", {}, out));
  EXPECT_EQ(Claimed(), Claim("", ""));
  EXPECT_TRUE(registry.Transform("a.adt", {}, out));
  EXPECT_EQ(Claimed(), Claim("transform", "tiles"));
  // A declined dispatch leaves the previous claim in place.
  EXPECT_FALSE(registry.Provide("a.wmo", out));
  EXPECT_EQ(Claimed(), Claim("transform", "tiles"));
  EXPECT_TRUE(registry.Provide("a.m2", out));
  EXPECT_EQ(Claimed(), Claim("provider", "models"));
  // A new thread starts with no claim, and its own claim of b.adt leaves this thread's claim
  // unchanged.
  std::thread([&] {
    EXPECT_EQ(Claimed(), Claim("", ""));
    Bytes other;
    registry.Transform("b.adt", {}, other);
  }).join();
  EXPECT_EQ(Claimed(), Claim("provider", "models"));
  ForgetLastClaim();
  EXPECT_EQ(Claimed(), Claim("", ""));
}

TEST_F(RegistryTest, ModernTextureSetIgnoresCaseAndSeparators) {
  HookRegistry registry(Options());
  registry.MarkModernTexture("world\\maps\\a.blp");
  registry.MarkModernTexture("Textures/Foo/B.BLP");
  EXPECT_TRUE(registry.IsModernTexture("WORLD/MAPS/A.BLP"));
  EXPECT_TRUE(registry.IsModernTexture("textures\\foo\\b.blp"));
  EXPECT_FALSE(registry.IsModernTexture("textures\\foo\\b.blp2"));
  EXPECT_FALSE(registry.IsModernTexture("textures\\foo"));
  // Bytes above 0x7F are not case-folded, so C9 and E9 do not match although they differ only in
  // the bit that separates ASCII case pairs.
  registry.MarkModernTexture("caf\xC9/X");  // non-ASCII bytes stay as they are
  EXPECT_TRUE(registry.IsModernTexture("CAF\xC9\\x"));
  EXPECT_FALSE(registry.IsModernTexture("caf\xE9\\x"));

  // Empty until set, then returned exactly as given, with backslashes kept.
  EXPECT_EQ(registry.ClientRoot(), "");
  registry.SetClientRoot("C:\\Games\\Client");
  EXPECT_EQ(registry.ClientRoot(), "C:\\Games\\Client");
}

// --- bounded fault memory -----------------------------------------------------------

std::atomic<int> g_alwaysThrowCalls{0};
bool AlwaysThrows(std::string_view, Bytes&) {
  ++g_alwaysThrowCalls;
  throw std::runtime_error("x");
}

TEST_F(RegistryTest, FaultMemoryStopsGrowingAtItsCap) {
  // Profiling on, with room for only 3 remembered faults.
  HookRegistry registry(Options(true, 3));
  registry.RegisterProvider("p", &AlwaysThrows);
  TakeLines();
  g_alwaysThrowCalls = 0;
  Bytes out;
  // Every path throws once: a, b and c are remembered, while d and e are only logged.
  for (const char* path : {"a", "b", "c", "d", "e"}) registry.Provide(path, out);
  // a, b, c are remembered and skipped; d and e are past the cap and asked again.
  for (const char* path : {"a", "b", "c", "d", "e"}) registry.Provide(path, out);
  // 5 calls in the first pass plus d and e again in the second.
  EXPECT_EQ(g_alwaysThrowCalls.load(), 7);
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 8u);  // seven crash lines and one notice at the cap
  // Index 3 is d's crash line, so the notice follows the first fault that could not be remembered,
  // and it appears only once.
  EXPECT_EQ(lines[4], "host: 3 hook faults remembered; further faults are logged but not remembered");
  registry.LogAndResetHandlerProfile();
  // calls=10 counts the 3 skips; faults=7 matches the 7 real calls.
  EXPECT_EQ(TakeLines(), std::vector<std::string>{
                             "host-prof-hook: phase=provider name='p' calls=10 claimed=0 "
                             "total_ms=0.000 avg_ms=0.000 max_ms=0.000 faults=7 skips=3"});
}

// --- concurrency --------------------------------------------------------------------

// Throws for every path whose number is a multiple of 5; the second transform claims
// everything, so every dispatch ends claimed.
bool ThrowsOnFives(std::string_view path, ByteSpan, Bytes& out) {
  // Leaves "half" behind on the paths where it throws, so a leftover would reach ClaimsAll unless
  // the registry cleared it.
  out = BytesOf("half");
  // Of p0 to p99, 20 paths end in 0 or 5.
  if (path.back() == '0' || path.back() == '5') throw std::runtime_error("x");
  out.clear();
  return false;
}
bool ClaimsAll(std::string_view path, ByteSpan, Bytes& out) {
  // Throws if handed a non-empty output; that would turn the dispatch unclaimed and count as
  // wrong.
  if (!out.empty()) throw std::logic_error("output not cleared");
  out.assign(path.begin(), path.end());
  return true;
}

// Each read advances the clock one tick, so every read sees a new value and a call's end reading
// is always after its start.
uint64_t ReadCounter(void*) { return g_now.fetch_add(1); }

TEST_F(RegistryTest, ConcurrentDispatchWithFaultingHook) {
  HookRegistry::Options options = Options();
  options.clock.read = &ReadCounter;
  HookRegistry registry(options);
  registry.RegisterTransform("fives", &ThrowsOnFives);
  registry.RegisterTransform("all", &ClaimsAll);
  TakeLines();

  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  constexpr int kPaths = 100;  // 20 of them end in 0 or 5
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Bytes out;
      for (int i = 0; i < kRounds; ++i) {
        // Offsetting by t*13 starts threads on different paths; 2000 rounds over 100 paths visit
        // each path 20 times per thread.
        const std::string path = "p" + std::to_string((i + t * 13) % kPaths);
        // The buffer is reused, so it is emptied before each dispatch.
        out.clear();
        if (!registry.Transform(path, {}, out) || Text(out) != path) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);

  // Each faulting path throws at least once; a thread that checked just before another
  // marked the fault may call the hook once more, so faults can exceed 20.
  const std::vector<std::string> crashes = TakeLines();
  EXPECT_GE(crashes.size(), 20u);
  registry.LogAndResetHandlerProfile();
  const std::vector<std::string> report = TakeLines();
  ASSERT_EQ(report.size(), 2u);
  unsigned long long calls = 0, claimed = 0, faults = 0, skips = 0;
  // %*f skips the timing fields, which vary from run to run.
  ASSERT_EQ(std::sscanf(report[0].c_str(),
                        "host-prof-hook: phase=transform name='fives' calls=%llu claimed=%llu "
                        "total_ms=%*f avg_ms=%*f max_ms=%*f faults=%llu skips=%llu",
                        &calls, &claimed, &faults, &skips),
            4);
  EXPECT_EQ(calls, unsigned(kThreads * kRounds));
  EXPECT_EQ(claimed, 0u);
  EXPECT_EQ(faults, crashes.size());
  // 16000 calls over 5 give 3200: every call on a fives path either faulted or was skipped.
  EXPECT_EQ(faults + skips, unsigned(kThreads * kRounds / 5));
  ASSERT_EQ(std::sscanf(report[1].c_str(),
                        "host-prof-hook: phase=transform name='all' calls=%llu claimed=%llu",
                        &calls, &claimed),
            2);
  EXPECT_EQ(calls, unsigned(kThreads * kRounds));
  // Every call claimed means ClaimsAll never saw a leftover "half".
  EXPECT_EQ(claimed, unsigned(kThreads * kRounds));
}

// --- shared bytes ---------------------------------------------------------------------

const SharedBytes g_kept = std::make_shared<const Bytes>(BytesOf("kept bytes"));
// Pointer identity lets the test tell the kept buffer apart from a copy of it.
const Bytes* g_sharedServedSaw = nullptr;
std::string g_plainServedSaw;

// Keeps "kept" files, hands them over shared; its plain form copies.
bool KeepingProvide(std::string_view path, Bytes& out) {
  if (path != "kept") return false;
  out = *g_kept;
  return true;
}
// Claims "claims nothing" without setting the output.
bool KeepingProvideShared(std::string_view path, SharedBytes& out) {
  if (path == "kept") out = g_kept;
  return path == "kept" || path == "claims nothing";
}
bool PlainProvide(std::string_view path, Bytes& out) {
  if (path != "plain") return false;
  out = BytesOf("plain bytes");
  return true;
}
// Sets the output before throwing on "bad" or declining.
bool ThrowingSharedProvide(std::string_view path, SharedBytes& out) {
  out = g_kept;
  if (path == "bad") throw std::runtime_error("boom");
  return false;
}
void KeepingServed(std::string_view, ByteSpan) {}
void KeepingServedShared(std::string_view, const SharedBytes& bytes) { g_sharedServedSaw = bytes.get(); }
void PlainServed(std::string_view, ByteSpan bytes) { g_plainServedSaw.assign(bytes.begin(), bytes.end()); }

TEST_F(RegistryTest, SharedDispatchHandsOverKeptBytesAndMovesEveryoneElses) {
  HookRegistry registry(Options(false));
  // "throws" has the plain FlakyProvider and the shared ThrowingSharedProvide; "plain" registers
  // only a plain form.
  registry.RegisterProvider("throws", &FlakyProvider, &ThrowingSharedProvide);
  registry.RegisterProvider("keeping", &KeepingProvide, &KeepingProvideShared);
  registry.RegisterProvider("plain", &PlainProvide);
  registry.RegisterServed("keeping", &KeepingServed, &KeepingServedShared);
  registry.RegisterServed("plain", &PlainServed);

  SharedBytes out;
  // "throws" declines after setting out; "keeping" claims with g_kept itself.
  ASSERT_TRUE(registry.ProvideShared("kept", out));
  EXPECT_EQ(out, g_kept) << "the very bytes the provider keeps, not a copy";
  // "plain" has no shared form, so its plain form runs and its bytes come back shared.
  ASSERT_TRUE(registry.ProvideShared("plain", out));
  EXPECT_EQ(Text(*out), "plain bytes");
  // "throws" set out to g_kept and declined; "keeping" claims without setting anything. The result
  // is a non-null empty buffer, not g_kept.
  ASSERT_TRUE(registry.ProvideShared("claims nothing", out));
  ASSERT_NE(out, nullptr) << "a claim without bytes is an empty file";
  EXPECT_TRUE(out->empty());
  // A throwing shared provider's half-set output reaches nobody.
  out.reset();
  // The shared hook sets out and then throws; "keeping" and "plain" decline, so out stays null.
  EXPECT_FALSE(registry.ProvideShared("bad", out));
  EXPECT_EQ(out, nullptr);
  // The plain dispatch still calls the plain form.
  Bytes copy;
  // FlakyProvider declines "kept", and the plain KeepingProvide copies the kept bytes.
  ASSERT_TRUE(registry.Provide("kept", copy));
  EXPECT_EQ(copy, *g_kept);

  g_sharedServedSaw = nullptr;
  g_plainServedSaw.clear();
  // The shared served form gets the same pointer, and the plain form gets the bytes as a span.
  registry.NotifyServedShared("kept", g_kept);
  EXPECT_EQ(g_sharedServedSaw, g_kept.get());
  EXPECT_EQ(g_plainServedSaw, "kept bytes");
}

}  // namespace
}  // namespace qvt::host
