// The companion stand-in's request layer against a scripted host: the requests it sends, the
// reply shapes it accepts, and how a fetch ends when a section cannot be had.
#include "companion/companion.h"

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "host/protocol.h"
#include "platform/shared_memory.h"

namespace qvt::companion {
namespace {

using Bytes = std::vector<uint8_t>;
namespace ipc = host::ipc;

// Builds a FlexBuffers reply whose root is a vector, letting the callback add its elements in
// order, and returns the finished bytes. Every reply the scripted host sends is made this way.
Bytes Buffer(const std::function<void(flexbuffers::Builder&)>& elements) {
  flexbuffers::Builder fbb;
  fbb.Vector([&] { elements(fbb); });
  fbb.Finish();
  return fbb.GetBuffer();
}

// A reply of unsigned numbers only, the shape used for status-only, miss and section replies; for
// example Numbers({0, 9, 10}) stands for status 0, handle 9, size 10.
Bytes Numbers(std::initializer_list<uint64_t> numbers) {
  return Buffer([&](auto& f) {
    for (const uint64_t n : numbers) f.UInt(n);
  });
}

// Unsigned numbers followed by one blob as the last element, the shape of inline opens and of read
// answers.
Bytes NumbersAndBlob(std::initializer_list<uint64_t> numbers, const std::string& blob) {
  return Buffer([&](auto& f) {
    for (const uint64_t n : numbers) f.UInt(n);
    f.Blob(blob.data(), blob.size());
  });
}

// A channel window of its own whose one worker answers the requests with the given replies,
// in order, and keeps what it was asked.
class ScriptedHost {
 public:
  // The session number mixes the low 20 bits of the process id with a per-process counter, so
  // hosts made one after another in this process get different sessions. With pid 0x1234 and
  // counter 2 it is 0x20000000 | 0x123400 | 2 = 0x20123402. If the window cannot be created, no
  // worker starts and created() is false.
  explicit ScriptedHost(std::vector<Bytes> replies) {
    static std::atomic<uint32_t> counter{0};
    session_ = 0x20000000u | (static_cast<uint32_t>(getpid()) & 0xFFFFF) << 8 | (counter++ & 0xFF);
    created_ = ipc::Create(session_);
    if (!created_) return;
    // The worker owns the moved replies and uses each one for exactly one request, in order. If a
    // wait fails it returns early and never sets done_.
    worker_ = std::thread([this, replies = std::move(replies)] {
      for (const Bytes& reply : replies) {
        uint32_t channel = 0;
        uint32_t seq = 0;
        Bytes request;
        if (!ipc::WaitAnyRequest(channel, seq, request)) return;
        // The request is decoded and stored before its reply is posted.
        requests_.push_back(host::protocol::DecodeRequest(request));
        ipc::PostResponse(channel, seq, reply);
      }
      // Set only once every scripted reply has been posted; the destructor waits on this flag.
      done_ = true;
    });
  }

  // Feeds the worker empty requests until it has used up its replies, so that it never
  // outlives the test, even one that stopped early.
  ~ScriptedHost() {
    // Without a created window there is no worker to join and no names to remove.
    if (!created_) return;
    // Each empty call made by its own channel client uses up one of the remaining replies, so the
    // worker's loop reaches its end. The 1000 passed to Call bounds each wait.
    ChannelClient filler;
    if (filler.Open(session_)) {
      Bytes reply;
      while (!done_) filler.Call(0, Bytes{}, reply, 1000);
    }
    // Joined only after the worker has finished; the session's names are removed after that.
    worker_.join();
    ipc::RemoveNames();
  }

  bool created() const { return created_; }
  uint32_t session() const { return session_; }
  // The decoded requests; read after the exchanges are over.
  const std::vector<host::protocol::Request>& requests() const { return requests_; }

 private:
  uint32_t session_ = 0;
  bool created_ = false;
  // Atomic because the worker sets it while the destructor's thread polls it.
  std::atomic<bool> done_{false};
  std::vector<host::protocol::Request> requests_;
  std::thread worker_;
};

// Only vectors of unsigned numbers with at most one trailing blob decode. A scalar root, an empty
// vector, a signed or string element, or any element after the blob are all refused.
TEST(CompanionReplies, DecodingRefusesWhatNoHostSends) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"garbage", {0x13, 0x37, 0x00}, false},
      {"scalar root", [] {
         flexbuffers::Builder fbb;
         fbb.UInt(0);
         fbb.Finish();
         return fbb.GetBuffer();
       }(), false},
      {"no status", Buffer([](auto&) {}), false},
      {"signed element", Buffer([](auto& f) { f.Int(-1); }), false},
      {"string element", Buffer([](auto& f) { f.UInt(0); f.String("x"); }), false},
      {"element after the blob", Buffer([](auto& f) { f.UInt(0); f.Blob("ab", 2); f.UInt(1); }), false},
      {"status only", Numbers({1}), true},
      {"inline open", NumbersAndBlob({0, 0, 3}, "abc"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeReply(c.bytes).ok, c.ok) << c.name;
  }
  // Status 0, handle 0 and size 3 come back as numbers, and the blob's bytes are kept separately.
  const Reply inlined = DecodeReply(NumbersAndBlob({0, 0, 3}, "abc"));
  EXPECT_EQ(inlined.numbers, (std::vector<uint64_t>{0, 0, 3}));
  EXPECT_EQ(inlined.blob, (Bytes{'a', 'b', 'c'}));
}

// Open accepts handle 0 only with a blob of exactly the stated size. A nonzero handle must fit in
// 32 bits and come without bytes. A miss needs all three numbers, while status 2 may stand alone.
// Read needs a blob, which must be empty with status 2. Close accepts only status 0, and Exists
// exactly one number.
TEST(CompanionReplies, EachRequestAcceptsOnlyItsReplyShapes) {
  enum Kind { Open, Read, Close, Exists };
  struct Case {
    const char* name;
    Kind kind;
    Bytes reply;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"open inline", Open, NumbersAndBlob({0, 0, 3}, "abc"), true},
      {"open inline, size differs", Open, NumbersAndBlob({0, 0, 4}, "abc"), false},
      {"open inline without bytes", Open, Numbers({0, 0, 3}), false},
      {"open section", Open, Numbers({0, 5, 300000}), true},
      {"open section with bytes", Open, NumbersAndBlob({0, 5, 3}, "abc"), false},
      {"open miss", Open, Numbers({1, 0, 0}), true},
      {"open miss, short", Open, Numbers({1}), false},
      {"open bad request", Open, Numbers({2}), true},
      {"open handle beyond 32 bits", Open, Numbers({0, 1ull << 32, 3}), false},
      {"read bytes", Read, NumbersAndBlob({0}, "xy"), true},
      {"read of a released handle", Read, NumbersAndBlob({2}, ""), true},
      {"read, status 2 with bytes", Read, NumbersAndBlob({2}, "x"), false},
      {"read without blob", Read, Numbers({0}), false},
      {"close", Close, Numbers({0}), true},
      {"close, status 1", Close, Numbers({1}), false},
      {"exists yes", Exists, Numbers({0}), true},
      {"exists no", Exists, Numbers({1}), true},
      {"exists, long", Exists, Numbers({0, 0}), false},
  };
  // One host answers every case in list order, so each call uses the next reply. A zero
  // StaleReplies count shows that every reply was matched to the request that asked for it.
  std::vector<Bytes> replies;
  for (const Case& c : cases) replies.push_back(c.reply);
  ScriptedHost host(replies);
  ASSERT_TRUE(host.created());
  Companion link;
  ASSERT_TRUE(link.Connect(host.session()));
  for (const Case& c : cases) {
    Reply reply;
    switch (c.kind) {
      case Open: reply = link.Open(0, "a\\b.m2"); break;
      case Read: reply = link.Read(0, 5, 0, 2); break;
      case Close: reply = link.Close(0, 5); break;
      case Exists: reply = link.Exists(0, "a\\b.m2"); break;
    }
    EXPECT_EQ(reply.ok, c.ok) << c.name << ": " << reply.error;
  }
  EXPECT_EQ(link.StaleReplies(), 0u);
}

// Handle 0 means the bytes came inline and a miss has nothing open, so neither fetch sends a
// Close; two requests in all.
TEST(CompanionFetch, InlineAndMissNeedOneRequest) {
  ScriptedHost host({NumbersAndBlob({0, 0, 3}, "abc"), Numbers({1, 0, 0})});
  ASSERT_TRUE(host.created());
  Companion link;
  ASSERT_TRUE(link.Connect(host.session()));
  const Fetched inlined = link.Fetch(0, "World\\x.txt", FetchVia::Map);
  EXPECT_TRUE(inlined.ok && inlined.found);
  EXPECT_EQ(inlined.handle, 0u);
  EXPECT_EQ(inlined.bytes, (Bytes{'a', 'b', 'c'}));
  const Fetched missing = link.Fetch(0, "World\\y.txt", FetchVia::Read);
  EXPECT_TRUE(missing.ok);
  EXPECT_FALSE(missing.found);
  ASSERT_EQ(host.requests().size(), 2u);
  EXPECT_EQ(host.requests()[0].opcode, host::protocol::Opcode::Open);
  EXPECT_EQ(host.requests()[0].path, "World\\x.txt");
  EXPECT_EQ(host.requests()[1].path, "World\\y.txt");
}

// The reply names handle 9 with size 10, so the test makes that section itself under the blob name
// for handle 9. The fetch maps it and then closes handle 9, which uses the second reply.
TEST(CompanionFetch, ASectionIsMappedByItsNameAndClosed) {
  ScriptedHost host({Numbers({0, 9, 10}), Numbers({0})});
  ASSERT_TRUE(host.created());
  platform::SharedMemory section;
  const std::string name = ipc::names::Blob(host.session(), 9);
  ASSERT_TRUE(platform::CreateSharedMemoryExclusive(name, 10, section));
  std::memcpy(section.view, "0123456789", 10);
  Companion link;
  ASSERT_TRUE(link.Connect(host.session()));
  const Fetched file = link.Fetch(0, "big.bin", FetchVia::Map);
  // The bytes are checked only after the section is unmapped and unlinked, so the fetch must have
  // copied them out.
  platform::CloseSharedMemory(section);
  platform::UnlinkSharedName(name);
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), "0123456789");
  ASSERT_EQ(host.requests().size(), 2u);
  EXPECT_EQ(host.requests()[1].opcode, host::protocol::Opcode::Close);
  EXPECT_EQ(host.requests()[1].numbers[0], 9u);
}

// No section exists under the name for handle 9, so mapping fails, yet the handle is still closed.
TEST(CompanionFetch, AMissingSectionFailsAndIsStillClosed) {
  ScriptedHost host({Numbers({0, 9, 10}), Numbers({0})});
  ASSERT_TRUE(host.created());
  Companion link;
  ASSERT_TRUE(link.Connect(host.session()));
  const Fetched file = link.Fetch(0, "big.bin", FetchVia::Map);
  EXPECT_FALSE(file.ok);
  EXPECT_NE(file.error.find("cannot be opened"), std::string::npos) << file.error;
  ASSERT_EQ(host.requests().size(), 2u);
  EXPECT_EQ(host.requests()[1].opcode, host::protocol::Opcode::Close);
}

// The first Read asks for offset 0 and length 10 and gets 4 bytes. The next asks for offset 4 and
// the remaining 6 (10 - 4). An empty answer ends the fetch with an error, and a Close still
// follows.
TEST(CompanionFetch, ReadRequestsWalkTheSectionAndStopAtAShortAnswer) {
  ScriptedHost host(
      {Numbers({0, 9, 10}), NumbersAndBlob({0}, "0123"), NumbersAndBlob({0}, ""), Numbers({0})});
  ASSERT_TRUE(host.created());
  Companion link;
  ASSERT_TRUE(link.Connect(host.session()));
  const Fetched file = link.Fetch(0, "big.bin", FetchVia::Read);
  EXPECT_FALSE(file.ok);
  EXPECT_NE(file.error.find("offset 4 returned 0 bytes"), std::string::npos) << file.error;
  const auto& asked = host.requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1].opcode, host::protocol::Opcode::Read);
  EXPECT_EQ((std::vector<uint32_t>{asked[1].numbers[0], asked[1].numbers[1], asked[1].numbers[2]}),
            (std::vector<uint32_t>{9, 0, 10}));
  EXPECT_EQ((std::vector<uint32_t>{asked[2].numbers[0], asked[2].numbers[1], asked[2].numbers[2]}),
            (std::vector<uint32_t>{9, 4, 6}));
  EXPECT_EQ(asked[3].opcode, host::protocol::Opcode::Close);
}

}  // namespace
}  // namespace qvt::companion
