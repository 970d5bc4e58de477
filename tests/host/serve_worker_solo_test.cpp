/*
 * Exercises HandleRequest and BlobTable in-process, with no running host. Test hooks are
 * registered once during static initialization, so every open and exists request in any test
 * reaches TestProvider and TestExists. Requests are FlexBuffers vectors whose first element is the
 * opcode (4 open, 5 read, 6 close, 7 exists, as the dispatch cases name them), and Decode splits
 * each reply into its numbers and at most one blob. Each test owns a BlobTable bound to a session
 * number of its own, and checks both the reply and the RequestTrace that HandleRequest fills in.
 */
#include "host/serve_worker.h"

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ipc.h"
#include "core/registry.h"
#include "support/session.h"

namespace qvt::host {
namespace {

using Bytes = std::vector<uint8_t>;

// Counts calls to the served hook for the whole process; the tests only ever expect it to stay at
// zero.
std::atomic<int> g_servedCalls{0};

// "size_<n>" supplies n bytes whose values follow their offsets; "grow" supplies one byte
// more at every call.
bool TestProvider(std::string_view path, Bytes& out) {
  // Static, so the sizes keep growing across every test in the process: the first "grow" gets
  // 300000 bytes, the second 300001.
  static std::atomic<uint32_t> growth{300000};
  uint64_t size = 0;
  if (path.starts_with("size_")) {
    // A non-numeric suffix makes strtoull yield 0, giving an empty file that still counts as
    // found.
    size = std::strtoull(std::string(path.substr(5)).c_str(), nullptr, 10);
  } else if (path == "grow") {
    size = growth.fetch_add(1);
  } else if (path == "throws") {
    throw std::runtime_error("provider failed");
  } else {
    return false;
  }
  out.resize(size);
  // Byte i is the low 8 bits of i*7, so a test can check any offset; for example, offset 262143
  // holds (262143*7) mod 256.
  for (uint64_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7);
  return true;
}

void TestServed(std::string_view, ByteSpan) { g_servedCalls.fetch_add(1); }

std::atomic<int> g_existsCalls{0};

// Knows every name it is asked about but those holding "nowhere".
bool TestExists(std::string_view path) {
  g_existsCalls.fetch_add(1);
  return path.find("nowhere") == std::string_view::npos;
}

// Registering from a global's constructor means the hooks are in place before any test body runs.
struct Registered {
  Registered() {
    RegisterProvider("test-sizes", &TestProvider);
    RegisterServed("test-served", &TestServed);
    RegisterExists("test-exists", &TestExists);
  }
};
const Registered g_registered;

// Wraps the elements in one FlexBuffers vector, which is the shape every request here takes.
Bytes Request(const std::function<void(flexbuffers::Builder&)>& elements) {
  flexbuffers::Builder fbb;
  fbb.Vector([&] { elements(fbb); });
  fbb.Finish();
  return fbb.GetBuffer();
}

Bytes OpenRequest(const std::string& path) {
  return Request([&](auto& f) { f.UInt(4); f.String(path); });
}

struct Reply {
  std::vector<uint64_t> numbers;
  Bytes blob;
};

// Any blob element becomes the reply's blob, and if there are several, the last one wins. Every
// other element is read as an unsigned number, so the order of numbers follows the reply, while
// the blob's position is lost.
Reply Decode(const Bytes& reply) {
  Reply r;
  const auto v = flexbuffers::GetRoot(reply).AsVector();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].IsBlob()) {
      const auto b = v[i].AsBlob();
      r.blob.assign(b.data(), b.data() + b.size());
    } else {
      r.numbers.push_back(v[i].AsUInt64());
    }
  }
  return r;
}

using test::SectionNameExists;

class ServeWorkerTest : public ::testing::Test {
 protected:
  // A session number of its own, so that section names never meet another test's.
  const uint32_t session_ = 0x40000000u + static_cast<uint32_t>(getpid());
  BlobTable blobs_{session_};

  // A fresh trace on each call keeps one request's counters out of the next.
  Reply Handle(const Bytes& request, profile::RequestTrace* traceOut = nullptr) {
    profile::RequestTrace trace;
    const Bytes reply = HandleRequest(request, trace, blobs_);
    if (traceOut != nullptr) *traceOut = trace;
    return Decode(reply);
  }
};

TEST_F(ServeWorkerTest, DispatchTable) {
  struct Case {
    const char* name;
    Bytes request;
    std::vector<uint64_t> numbers;
    bool bad;
  };
  // The first number is a status. Malformed input and reads of unknown handles give 2 and mark the
  // trace bad. Misses and refused names give 1, and for opens this is followed by a zero handle
  // and a zero size. Closing an unknown handle still gives 0.
  const Case cases[] = {
      {"empty", {}, {2}, true},
      {"garbage", {0x13, 0x37, 0x00}, {2}, true},
      {"unknown opcode", Request([](auto& f) { f.UInt(9); }), {2}, true},
      {"open miss", OpenRequest("nowhere.m2"), {1, 0, 0}, false},
      {"open without path", Request([](auto& f) { f.UInt(4); }), {1, 0, 0}, false},
      {"provider throws", OpenRequest("throws"), {1, 0, 0}, false},
      {"exists unknown", Request([](auto& f) { f.UInt(7); f.String("nowhere.m2"); }), {1}, false},
      {"read unknown handle", Request([](auto& f) { f.UInt(5); f.UInt(12345); }), {2}, true},
      {"close unknown handle", Request([](auto& f) { f.UInt(6); f.UInt(12345); }), {0}, false},
      {"unsafe name", OpenRequest("..\\..\\etc\\passwd"), {1, 0, 0}, false},
  };
  for (const auto& c : cases) {
    profile::RequestTrace trace;
    const Reply r = Handle(c.request, &trace);
    EXPECT_EQ(r.numbers, c.numbers) << c.name;
    EXPECT_EQ(trace.bad != 0, c.bad) << c.name;
  }
}

// An exists request checks its name once, like an open: a name the road refuses never
// reaches the exists hooks.
TEST_F(ServeWorkerTest, ExistsAsksTheHooksOnlyForNamesTheRoadAccepts) {
  const std::pair<const char*, bool> cases[] = {
      {"World\\Some.dat", true},
      {"/World/Some.dat", true},
      {"Item\\File00000001.blp", true},
      {"..\\..\\etc\\passwd", false},
      {"File00000001.blp", false},
      {"C:World", false},
      {"", false},
  };
  for (const auto& [name, asked] : cases) {
    const int before = g_existsCalls.load();
    const Reply r = Handle(Request([&](auto& f) { f.UInt(7); f.String(name); }));
    // TestExists accepts every name here, since none holds "nowhere", so a name that reaches the
    // hooks replies 0, and a refused name replies 1 without a call.
    EXPECT_EQ(r.numbers, (std::vector<uint64_t>{asked ? 0u : 1u})) << name;
    EXPECT_EQ(g_existsCalls.load() - before, asked ? 1 : 0) << name;
  }
}

TEST_F(ServeWorkerTest, InlineUpToTheLimitThenASection) {
  profile::RequestTrace trace;
  // 262144 bytes is the largest file sent inline: the reply is status 0, handle 0, size 262144,
  // with the bytes in the blob.
  const Reply small = Handle(OpenRequest("size_262144"), &trace);
  ASSERT_EQ(small.numbers, (std::vector<uint64_t>{0, 0, 262144}));
  ASSERT_EQ(small.blob.size(), 262144u);
  EXPECT_EQ(small.blob[262143], static_cast<uint8_t>(262143 * 7));
  EXPECT_EQ(trace.kind, profile::RequestKind::Open);
  EXPECT_EQ(trace.path, "size_262144");
  EXPECT_EQ(trace.open.ok, 1);
  EXPECT_EQ(trace.open.inlineBytes, 262144u);
  EXPECT_EQ(trace.open.providerHits, 1u);

  // One byte more goes to a shared section instead: the handle is non-zero and the reply carries
  // no blob.
  const Reply large = Handle(OpenRequest("size_262145"), &trace);
  ASSERT_EQ(large.numbers.size(), 3u);
  EXPECT_EQ(large.numbers[0], 0u);
  EXPECT_NE(large.numbers[1], 0u);
  EXPECT_EQ(large.numbers[2], 262145u);
  EXPECT_EQ(trace.open.shmBytes, 262145u);
  EXPECT_EQ(trace.open.blobNew, 1u);
  // A provider's file is not shown to the served hooks.
  EXPECT_EQ(g_servedCalls.load(), 0);
}

TEST_F(ServeWorkerTest, SectionsAreSharedReadAndReleased) {
  const Reply first = Handle(OpenRequest("size_900000"));
  profile::RequestTrace trace;
  const Reply second = Handle(OpenRequest("size_900000"), &trace);
  // Opening the same name and size again returns the same section, adding a reference rather than
  // a copy.
  const auto handle = static_cast<uint32_t>(first.numbers[1]);
  EXPECT_EQ(second.numbers[1], handle);
  EXPECT_EQ(trace.open.blobReuse, 1u);
  auto usage = blobs_.ReadUsage();
  EXPECT_EQ(usage.blobs, 1u);
  EXPECT_EQ(usage.refs, 2u);
  EXPECT_EQ(usage.bytes, 900000u);
  EXPECT_TRUE(SectionNameExists(session_, handle));

  auto read = [&](uint32_t offset, uint32_t length) {
    return Handle(Request([&](auto& f) { f.UInt(5); f.UInt(handle); f.UInt(offset); f.UInt(length); }));
  };
  // The length is cut to 524288 bytes at most, even though the file holds 900000.
  Reply chunk = read(0, 1000000);
  EXPECT_EQ(chunk.numbers, std::vector<uint64_t>{0});
  ASSERT_EQ(chunk.blob.size(), 524288u);
  // Only 10 bytes are left past offset 899990, so a 100-byte read returns those 10.
  chunk = read(899990, 100);
  ASSERT_EQ(chunk.blob.size(), 10u);
  EXPECT_EQ(chunk.blob[9], static_cast<uint8_t>(899999 * 7));
  EXPECT_TRUE(read(900000, 5).blob.empty());
  EXPECT_TRUE(read(5, 0).blob.empty());

  const Bytes close = Request([&](auto& f) { f.UInt(6); f.UInt(handle); });
  EXPECT_EQ(Handle(close).numbers, std::vector<uint64_t>{0});
  // Each close drops one reference; the section stays readable until the count reaches zero.
  EXPECT_EQ(read(0, 4).blob.size(), 4u);  // one reference left: still readable
  EXPECT_EQ(Handle(close).numbers, std::vector<uint64_t>{0});
  profile::RequestTrace readTrace;
  const Reply gone = Handle(Request([&](auto& f) { f.UInt(5); f.UInt(handle); f.UInt(0); f.UInt(4); }),
                            &readTrace);
  EXPECT_EQ(gone.numbers, std::vector<uint64_t>{2});
  EXPECT_TRUE(gone.blob.empty());
  EXPECT_EQ(readTrace.bad, 1);
  // A close of a handle already gone still answers 0, as in the dispatch table.
  EXPECT_EQ(Handle(close).numbers, std::vector<uint64_t>{0});
  EXPECT_FALSE(SectionNameExists(session_, handle));
  usage = blobs_.ReadUsage();
  EXPECT_EQ(usage.blobs, 0u);
  EXPECT_EQ(usage.refs, 0u);
  EXPECT_EQ(usage.bytes, 0u);
}

TEST_F(ServeWorkerTest, AnotherSizeGetsANewSection) {
  // The two "grow" opens serve 300000 and then 300001 bytes, so the same name with a different
  // size gets a separate section.
  const auto oldHandle = static_cast<uint32_t>(Handle(OpenRequest("grow")).numbers[1]);
  const auto newHandle = static_cast<uint32_t>(Handle(OpenRequest("grow")).numbers[1]);
  EXPECT_NE(oldHandle, newHandle);
  Handle(Request([&](auto& f) { f.UInt(6); f.UInt(oldHandle); }));
  // Closing the old section leaves the name with the new one: no third section is made.
  EXPECT_EQ(blobs_.ReadUsage().blobs, 1u);
  bool reused = false;
  Bytes same(300001);  // the bytes the second open served
  for (size_t i = 0; i < same.size(); ++i) same[i] = static_cast<uint8_t>(i * 7);
  // The same name, size and bytes find the live section and add a reference, so two closes are
  // needed below.
  const uint32_t again = blobs_.Place("grow", same, reused);
  EXPECT_EQ(again, newHandle);
  EXPECT_TRUE(reused);
  blobs_.Close(again);
  blobs_.Close(newHandle);
  EXPECT_EQ(blobs_.ReadUsage().blobs, 0u);
}

TEST_F(ServeWorkerTest, HandlesWrapAndSkipLiveOnes) {
  Bytes file(300000, 1);
  bool reused = false;
  // The next handle is UINT32_MAX itself, and the one after it wraps to 1, so 0 is never handed
  // out.
  blobs_.SetLastHandleForTest(UINT32_MAX - 1);
  const uint32_t last = blobs_.Place("a", file, reused);
  EXPECT_EQ(last, UINT32_MAX);
  const uint32_t one = blobs_.Place("b", file, reused);
  EXPECT_EQ(one, 1u);
  blobs_.SetLastHandleForTest(UINT32_MAX);
  // With the last handle at UINT32_MAX, the wrap would give 1, but 1 is still live, so the next
  // free value, 2, is used.
  const uint32_t skipped = blobs_.Place("c", file, reused);
  EXPECT_EQ(skipped, 2u);  // 1 is still live
  for (uint32_t h : {last, one, skipped}) blobs_.Close(h);
  EXPECT_EQ(blobs_.ReadUsage().blobs, 0u);
}

}  // namespace
}  // namespace qvt::host
