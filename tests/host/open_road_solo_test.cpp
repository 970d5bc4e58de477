// The open road over a real store: the native rule, aliases, the transform cache as the
// road uses it, unsafe names and failures inside one request. Registers test hooks and sets
// g_mpq, so it runs in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "host/host_state.h"
#include "core/log.h"
#include "host/open_road.h"
#include "core/registry.h"
#include "host/tile_warming.h"
#include "host/transform_cache.h"
#include "support/temp_dir.h"

// Allocations of at least this many bytes fail on the thread that set it: lets a test make
// the road run out of memory in the middle of one request.
thread_local size_t t_failAllocationsFrom = SIZE_MAX;

// Replaces the global operator new for the whole test binary. A request of t_failAllocationsFrom
// bytes or more throws std::bad_alloc before malloc is asked, so with the threshold at 1 MiB a 2
// MiB assignment throws while small strings and vectors still grow. A zero-byte request asks
// malloc for one byte, so it still gets a distinct pointer.
void* operator new(size_t size) {
  if (size >= t_failAllocationsFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC pairs the free below with the new at every inlined delete; both are ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized delete ignores the size and frees with std::free as well, because every block,
// whatever its size, came from the malloc in the operator new above.
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qvt::host {
namespace {

using test::TempDir;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Counts every provider call, refusals included, from any thread. The unsafe-name test compares it
// before and after each name to show the provider was never asked.
std::atomic<int> g_providerCalls{0};

// Claims names holding "\Wrap" and prefixes their bytes.
bool WrapTransform(std::string_view path, ByteSpan input, Bytes& output) {
  if (path.find("\\Wrap") == std::string_view::npos) return false;
  const std::string_view tag = "wrapped:";
  output.assign(tag.begin(), tag.end());
  output.insert(output.end(), input.begin(), input.end());
  return true;
}

// Claims ".empty" files and writes nothing.
bool EmptyTransform(std::string_view path, ByteSpan, Bytes&) { return path.ends_with(".empty"); }

// Claims ".oom" files with a 2 MiB result, then makes large allocations of this thread fail.
bool OutOfMemoryTransform(std::string_view path, ByteSpan, Bytes& output) {
  if (!path.ends_with(".oom")) return false;
  // The 2 MiB result is assigned while the threshold is still SIZE_MAX, so the transform itself
  // succeeds. Only a later allocation of 1 MiB or more on this thread, made while the request goes
  // on, throws.
  output.assign(2u << 20, 0x11);
  // The threshold stays lowered after this returns. Each test that reaches this transform resets
  // it to SIZE_MAX itself, right after the call.
  t_failAllocationsFrom = 1u << 20;
  return true;
}

// Supplies female texture names and anything under "Provided\" or starting with "File".
bool TestProvider(std::string_view path, Bytes& output) {
  ++g_providerCalls;
  // "_f.blp" is what the alias walk yields for "Robe_A_M.blp", so AProviderMaySupplyAnAlias gets
  // its bytes here. "Provided\" serves ProduceOpenTellsProvidedFromProduced. Names starting with
  // "File" would be supplied if asked, which lets the unsafe-name test show that the road refuses
  // them first.
  if (!path.ends_with("_f.blp") && !path.starts_with("Provided\\") && !path.starts_with("File")) {
    return false;
  }
  const std::string_view text = "from provider";
  output.assign(text.begin(), text.end());
  return true;
}

// A const object that exists only for its constructor. It registers all four hooks during static
// initialisation, before any test body runs.
struct RegisterTestHooks {
  RegisterTestHooks() {
    RegisterTransform("test-wrap", WrapTransform);
    RegisterTransform("test-empty", EmptyTransform);
    RegisterTransform("test-oom", OutOfMemoryTransform);
    RegisterProvider("test-provider", TestProvider);
  }
} const g_registerTestHooks;

// The eight-thread test expects "wrapped:" followed by all 262,144 of these bytes in every
// thread's result, so a torn or partial copy would fail the comparison.
const std::string kBig(256 * 1024, 'b');
// The name is 6 + 200 + 4 = 210 characters long, longer than the 180 the warning keeps, so the
// test can check the cut.
const std::string kLongOomName = "World\\" + std::string(200, 'L') + ".oom";  // shown cut in the log

class OpenRoad : public ::testing::Test {
 protected:
  // Runs once for the suite: one lasting temp dir, one log file and one mounted store shared by
  // every test. Names in common.MPQ fall under the native rule. g_mpq is assigned here and never
  // deleted.
  static void SetUpTestSuite() {
    dir_ = &test::NewLastingTempDir();
    log::Open((dir_->path() + "/road.log").c_str());
    fixtures::ClientFolder client(dir_->Sub("client"));
    ASSERT_TRUE(client.AddArchive("common.MPQ",
                                  {{"World\\Native.dat", "native bytes"},
                                   {"World\\NativeWrap.dat", "native"},
                                   {"Item\\ObjectComponents\\Head\\Native_HuM.m2", "native model"},
                                   {"Item\\ObjectComponents\\Head\\Native.m2", "native alias"},
                                   {"Item\\ObjectComponents\\Head\\Helm_A.m2", "helm from common"}}));
    // Loose files in "patch-5.mpq". The tests produce these names without forcing, unlike the
    // names in common.MPQ.
    const std::vector<std::pair<std::string, std::string>> loose = {
        {"World\\Plain.dat", "plain"},
        {"World\\Hollow.empty", "hollow"},
        {"World\\Huge.oom", "huge"},
        {kLongOomName, "huge"},
        {"World\\Maps\\T\\T_10_10.adt", "tile"},
        {"Item\\ObjectComponents\\Head\\Wrap_A.m2", "a"},
        {"Item\\ObjectComponents\\Head\\Wrap_C.m2", "c"},
        {"Item\\ObjectComponents\\Head\\Wrap_Big.m2", kBig},
    };
    // Every loose file is asserted in turn, so a failed add stops the suite setup at that file.
    for (const auto& [name, bytes] : loose) ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", name, bytes));
    g_mpq = new mpq::MpqStore;
    ASSERT_TRUE(g_mpq->Mount(client.Root()));
  }

  // Tests share one process and may run in any order. The native-rule test leaves the flag set, so
  // each test starts with it cleared.
  void SetUp() override { g_serveNativeForced = false; }

  // Flushes first so that a warning logged just before is in the file when it is read.
  static std::string LogText() {
    log::Flush();
    return test::ReadFileText(dir_->path() + "/road.log");
  }

  static TempDir* dir_;
};

TempDir* OpenRoad::dir_ = nullptr;

struct NativeCase {
  const char* name;
  bool forced;
  bool produced;
  const char* bytes;
};

TEST_F(OpenRoad, NativeRuleLeavesStandardArchiveFilesToTheClientUnlessForced) {
  // The environment variable is not set in this process, so without forcing the native rule
  // applies.
  ASSERT_FALSE(ServeNativeArchives());
  const NativeCase cases[] = {
      {"World\\Native.dat", false, false, ""},
      {"World\\Native.dat", true, true, "native bytes"},
      // Found only in a standard archive: no alias is tried even though one exists.
      {"Item\\ObjectComponents\\Head\\Native_HuM.m2", false, false, ""},
      {"Item\\ObjectComponents\\Head\\Native_HuM.m2", true, true, "native model"},
  };
  for (const NativeCase& c : cases) {
    g_serveNativeForced = c.forced;
    Bytes out;
    profile::OpenTrace trace{};
    EXPECT_EQ(ProduceServed(c.name, out, trace), c.produced) << c.name;
    // trace.native counts 1 exactly when the road leaves the request to the client and produces
    // nothing. A forced read counts 0.
    EXPECT_EQ(trace.native, c.produced ? 0u : 1u) << c.name;
    EXPECT_EQ(trace.aliases, 0u) << c.name;
    if (c.produced) {
      EXPECT_EQ(Text(out), c.bytes) << c.name;
    }
  }
}

TEST_F(OpenRoad, AnAliasInAStandardArchiveIsProduced) {
  Bytes out;
  profile::OpenTrace trace{};
  ASSERT_TRUE(ProduceServed("Item\\ObjectComponents\\Head\\Helm_A_HuM.m2", out, trace));
  EXPECT_EQ(Text(out), "helm from common");
  EXPECT_EQ(trace.native, 0u);
  EXPECT_EQ(trace.aliases, 2u);  // Helm_A_Hu_M.m2 misses, Helm_A.m2 is read
  // Three archive tries with two misses: the request and the first alias miss, and the second
  // alias is read.
  EXPECT_EQ(trace.providerTries, 2u);
  EXPECT_EQ(trace.archiveTries, 3u);
  EXPECT_EQ(trace.archiveMisses, 2u);
}

TEST_F(OpenRoad, TransformedAliasIsCachedUnderAliasAndRequest) {
  const std::string request = "Item\\ObjectComponents\\Head\\Wrap_C_HuM.m2";
  const std::string alias = "Item\\ObjectComponents\\Head\\Wrap_C.m2";
  Bytes out;
  profile::OpenTrace first{};
  ASSERT_TRUE(ProduceServed(request, out, first));
  EXPECT_EQ(Text(out), "wrapped:c");
  EXPECT_EQ(first.transformHits, 1u);
  // One store under the alias Wrap_C.m2 and one under the request name. The two key checks below
  // confirm both.
  EXPECT_EQ(first.xcacheStores, 2u);
  const auto keys = GlobalTransformCache().KeysInLruOrder();
  EXPECT_NE(std::find(keys.begin(), keys.end(), alias), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), request), keys.end());

  Bytes again;
  profile::OpenTrace second{};
  ASSERT_TRUE(ProduceServed(request, again, second));
  EXPECT_EQ(again, out);
  EXPECT_EQ(second.xcacheHits, 1u);
  // The second call hits under the request name itself, so no archive or transform is reached and
  // nothing is stored again.
  EXPECT_EQ(second.archiveTries, 0u);
  EXPECT_EQ(second.transformTries, 0u);
  EXPECT_EQ(second.xcacheStores, 0u);
}

TEST_F(OpenRoad, CacheHitUnderAnAliasIsStoredUnderTheRequestOnce) {
  // The direct request stores its result only under Wrap_A.m2. The request through the alias then
  // hits that key and copies the entry once under its own name, so the third call hits directly
  // with no archive tries.
  Bytes out;
  profile::OpenTrace direct{};
  ASSERT_TRUE(ProduceServed("Item\\ObjectComponents\\Head\\Wrap_A.m2", out, direct));
  EXPECT_EQ(direct.xcacheStores, 1u);

  profile::OpenTrace viaAlias{};
  ASSERT_TRUE(ProduceServed("Item\\ObjectComponents\\Head\\Wrap_A_HuM.m2", out, viaAlias));
  EXPECT_EQ(Text(out), "wrapped:a");
  EXPECT_EQ(viaAlias.xcacheHits, 1u);
  EXPECT_EQ(viaAlias.xcacheStores, 1u);
  EXPECT_EQ(viaAlias.transformTries, 0u);

  profile::OpenTrace again{};
  ASSERT_TRUE(ProduceServed("Item\\ObjectComponents\\Head\\Wrap_A_HuM.m2", out, again));
  EXPECT_EQ(again.xcacheHits, 1u);
  EXPECT_EQ(again.archiveTries, 0u);
}

TEST_F(OpenRoad, BytesAsReadAndEmptyResultsAreNotCached) {
  for (const char* name : {"World\\Plain.dat", "World\\Hollow.empty"}) {
    for (int round = 0; round < 2; ++round) {
      // Starts non-empty, so the "" expected for ".empty" shows the road replaces the output
      // rather than appending to it.
      Bytes out{1, 2, 3};
      profile::OpenTrace trace{};
      ASSERT_TRUE(ProduceServed(name, out, trace)) << name;
      // In the second round there is still one archive try and no cache hit, so the first round
      // stored nothing.
      EXPECT_EQ(trace.archiveTries, 1u) << name;
      EXPECT_EQ(trace.xcacheHits, 0u) << name;
      EXPECT_EQ(trace.xcacheStores, 0u) << name;
      EXPECT_EQ(Text(out), std::string_view(name).ends_with(".dat") ? "plain" : "") << name;
    }
  }
}

TEST_F(OpenRoad, AProviderMaySupplyAnAlias) {
  Bytes out;
  profile::OpenTrace trace{};
  ASSERT_TRUE(ProduceServed("Item\\TextureComponents\\Torso\\Robe_A_M.blp", out, trace));
  EXPECT_EQ(Text(out), "from provider");
  EXPECT_EQ(trace.aliases, 2u);  // Robe_A_u.blp, then Robe_A_f.blp from the provider
  EXPECT_EQ(trace.providerHits, 1u);
}

TEST_F(OpenRoad, UnsafeNamesMissBeforeAnythingIsAsked) {
  // Parent or current segments, a drive letter, and table-index names at the root. In
  // "/file12345678.m2" the leading "/" does not hide the index name, and lower case counts too.
  const char* names[] = {
      "Provided\\..\\x.blp",
      "Item\\ObjectComponents\\Head\\..\\Head\\Wrap_A_HuM.m2",
      "Item\\ObjectComponents\\Head\\.\\Wrap_A.m2",
      "C:\\World\\Plain.dat",
      "File00000001.blp",
      "/file12345678.m2",
  };
  for (const char* name : names) {
    // Read before each name because the counter is global and earlier tests have already raised
    // it.
    const int callsBefore = g_providerCalls.load();
    Bytes out;
    profile::OpenTrace trace{};
    // Both entry points refuse each name, and the trace shows no provider, cache, archive or alias
    // step for either.
    EXPECT_EQ(ProduceOpen(name, out, trace), OpenOutcome::Miss) << name;
    EXPECT_FALSE(ProduceServed(name, out, trace)) << name;
    EXPECT_EQ(g_providerCalls.load(), callsBefore) << name;
    EXPECT_EQ(trace.providerTries, 0u) << name;
    EXPECT_EQ(trace.xcacheLookups, 0u) << name;
    EXPECT_EQ(trace.archiveTries, 0u) << name;
    EXPECT_EQ(trace.aliases, 0u) << name;
  }
}

TEST(OpenRoadNames, ACheckedRequestNameIsNormalisedAndNeverAnUnsafeOrTableIndexName) {
  // A leading "/" is dropped and "/" becomes "\". "File00000001.blp" is refused only at the root,
  // while under "Item\" it is a plain name. The empty name is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"World\\Plain.dat", "World\\Plain.dat"},
      {"/World/Plain.dat", "World\\Plain.dat"},
      {"Item\\File00000001.blp", "Item\\File00000001.blp"},  // in a folder: a plain name
      {"File00000001.blp", nullptr},
      {"\\file12345678.m2", nullptr},
      {"World\\..\\Plain.dat", nullptr},
      {"C:\\World\\Plain.dat", nullptr},
      {"", nullptr},
  };
  for (const auto& [name, normalized] : cases) {
    const std::optional<mpq::CheckedName> checked = CheckRequestName(name);
    ASSERT_EQ(checked.has_value(), normalized != nullptr) << name;
    if (checked) {
      EXPECT_EQ(checked->Normalized(), normalized) << name;
      EXPECT_FALSE(checked->IsArchiveIndex()) << name;
    }
  }
}

// The tile warmer's entry: one candidate, with the native flag set when the request itself is
// left to the client, and never cleared.
TEST_F(OpenRoad, ProduceCandidateSetsTheNativeFlagOnlyForTheRequestItself) {
  struct Case {
    const char* request;
    const char* candidate;
    bool produced;
    bool native;
    uint32_t archiveTries;
  };
  // The first two rows use the same candidate. As the request itself it is left to the client and
  // the flag is set. As an alias of another request it is read. Refused names reach no archive.
  const Case cases[] = {
      {"World\\Native.dat", "World\\Native.dat", false, true, 1},
      {"World\\Other.dat", "World\\Native.dat", true, false, 1},  // as an alias it is read
      {"World\\Plain.dat", "World\\Plain.dat", true, false, 1},
      {"World\\Nowhere.dat", "World\\Nowhere.dat", false, false, 1},
      {"File00000002.dat", "File00000002.dat", false, false, 0},  // refused: nothing asked
      {"World\\Plain.dat", "World\\..\\Plain.dat", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " as " + c.candidate);
    SharedBytes out;
    profile::OpenTrace trace{};
    bool native = false;
    EXPECT_EQ(ProduceCandidate(c.request, c.candidate, out, trace, native), c.produced);
    EXPECT_EQ(native, c.native);
    EXPECT_EQ(trace.archiveTries, c.archiveTries);
    // Each row makes as many cache lookups as archive tries: one lookup before the single archive
    // try, and none for a refused name.
    EXPECT_EQ(trace.xcacheLookups, c.archiveTries);
    // Set once, the flag stays set through a later candidate that is produced.
    native = true;
    ProduceCandidate("World\\Plain.dat", "World\\Plain.dat", out, trace, native);
    EXPECT_TRUE(native);
  }
}

// One trace gathers all three opens. Its provider counters are checked before the later calls add
// to it.
TEST_F(OpenRoad, ProduceOpenTellsProvidedFromProduced) {
  Bytes out;
  profile::OpenTrace trace{};
  const uint64_t before = profile::Now();
  EXPECT_EQ(ProduceOpen("Provided\\x.blp", out, trace), OpenOutcome::Provided);
  const uint64_t after = profile::Now();
  EXPECT_EQ(trace.providerHits, 1u);
  // The provider's time cannot exceed the whole open, measured around the call. The next check
  // shows that a provided file skips the transform cache.
  EXPECT_LE(trace.providerTicks, after - before);  // the provider's share of the open
  EXPECT_EQ(trace.xcacheLookups, 0u);
  EXPECT_EQ(ProduceOpen("World\\Plain.dat", out, trace), OpenOutcome::Produced);
  EXPECT_EQ(ProduceOpen("World\\Nowhere.dat", out, trace), OpenOutcome::Miss);
}

TEST_F(OpenRoad, ATileProducedUnderItsOwnNameQueuesItsNeighbours) {
  Bytes out;
  profile::OpenTrace trace{};
  ASSERT_TRUE(ProduceServed("World\\Maps\\T\\T_10_10.adt", out, trace));
  const auto queued = WarmQueue().Queued();
  // The tile at (10, 10) queues its eight surrounding tiles. The first is (9, 9), with the queued
  // name lower-cased.
  ASSERT_EQ(queued.size(), 8u);
  EXPECT_EQ(queued.front(), "world\\maps\\t\\t_9_9.adt");
}

TEST_F(OpenRoad, AnExceptionInsideOneRequestIsAMissWithAWarning) {
  Bytes out;
  profile::OpenTrace trace{};
  const bool produced = ProduceServed("World\\Huge.oom", out, trace);
  // Reset at once, because the threshold stays lowered after the transform. Otherwise the log read
  // and the string building below could throw as well.
  t_failAllocationsFrom = SIZE_MAX;
  EXPECT_FALSE(produced);
  EXPECT_NE(LogText().find("WARN: host: producing 'World\\Huge.oom' failed (std::bad_alloc); "
                           "answered as a miss"),
            std::string::npos);
  // The process goes on serving.
  EXPECT_EQ(ProduceOpen("World\\Plain.dat", out, trace), OpenOutcome::Produced);

  // A long name shows its first 180 characters.
  EXPECT_FALSE(ProduceServed(kLongOomName, out, trace));
  // The long name goes through the same failure, so the threshold is reset again before the log is
  // read.
  t_failAllocationsFrom = SIZE_MAX;
  EXPECT_NE(LogText().find("WARN: host: producing '" + kLongOomName.substr(0, 180) +
                           "' failed (std::bad_alloc); answered as a miss"),
            std::string::npos);
}

TEST_F(OpenRoad, CacheAllocationFailureIsLoggedOnceAndTheCacheGoesOn) {
  TransformCache cache(1 << 20, 1 << 20);
  const std::string longKey(8192, 'k');
  const auto data = std::make_shared<const Bytes>(16, 1);
  profile::OpenTrace trace{};
  // The 8,192-character key passes the 4,096-byte threshold, so storing it must allocate beyond
  // the limit and throw. The 16-byte value stays under the limit.
  t_failAllocationsFrom = 4096;
  const bool first = cache.Remember(longKey, data, trace);
  const bool second = cache.Remember(longKey, data, trace);
  t_failAllocationsFrom = SIZE_MAX;
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  // Both failed stores leave nothing behind, no entry and no key. The store after the reset then
  // succeeds.
  EXPECT_EQ(cache.ReadUsage().entries, 0u);
  EXPECT_TRUE(cache.KeysInLruOrder().empty());
  EXPECT_TRUE(cache.Remember(longKey, data, trace));
  const std::string log = LogText();
  const std::string line = "host: transform cache allocation failed; continuing uncached";
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos);
  // A second search from just past the first match finds nothing, so the failure was logged once
  // although it happened twice.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
}

TEST_F(OpenRoad, EightThreadsProducingOneNameGetIdenticalBytes) {
  const std::string name = "Item\\ObjectComponents\\Head\\Wrap_Big.m2";
  const std::string expected = "wrapped:" + kBig;
  std::vector<Bytes> results(8);
  std::vector<char> produced(8, 0);  // one byte per thread: vector<bool> packs them into shared words
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own results[i] and produced[i], so the one state shared between
    // threads is the road's own. A failed round ends that thread's loop early.
    threads.emplace_back([&, i] {
      profile::OpenTrace trace{};
      bool ok = true;
      for (int round = 0; round < 20 && ok; ++round) ok = ProduceServed(name, results[i], trace);
      produced[i] = ok;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(produced[i]);
    EXPECT_EQ(Text(results[i]), expected);
  }
}

}  // namespace
}  // namespace qvt::host
