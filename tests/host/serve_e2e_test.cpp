// The client link end to end: the real executable in serve mode on a fixture client folder,
// the companion stand-in in this process, a `sleep` process standing in for the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companion/companion.h"
#include "fixtures/client_folder.h"
#include "host/blob_table.h"
#include "host/ipc.h"
#include "platform/files.h"
#include "platform/shared_memory.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using companion::Companion;
using companion::FetchVia;
using Numbers = std::vector<uint64_t>;

// The host prints this once it is serving. Session and the restart test wait for it, blank line
// included, before connecting.
constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n\n";

// Fixture files: where they lie decides how the host treats them.
constexpr const char* kNativeFile = "World\\Native\\Stone.txt";   // standard archive
constexpr const char* kInlineFile = "Data\\Edge\\Inline.bin";     // extra patch archive
constexpr const char* kSectionFile = "Data\\Edge\\Section.bin";   // extra patch archive
constexpr const char* kBigFile = "Data\\Big\\Three.bin";          // loose patch folder
constexpr const char* kSharedFile = "Data\\Big\\Shared.bin";      // loose patch folder
// This file is in no archive and no loose folder. The host answers it with a miss: 1 for exists,
// {1, 0, 0} for open.
constexpr const char* kMissingFile = "Data\\Nowhere\\Gone.bin";

// The 3 MiB file is larger than the read chunk, so a read request of 1000000 bytes comes back cut
// to kReadChunk.
constexpr size_t kBigSize = 3 * 1024 * 1024;
// 400000 bytes is above the inline limit of 262144 shown in the per-open console line, so opens of
// this file get a section handle.
constexpr size_t kSharedSize = 400000;

// Bytes that differ at every offset and from file to file, so that a chunk served at the
// wrong offset or from the wrong file shows.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // Each seed starts its own stream, so files made with different seeds differ.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    // A linear congruential step modulo 2^32, from the unsigned wraparound. Only the top byte of
    // each state is used.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A client folder shared by every test of the file (the host only reads it).
class ClientFixture {
 public:
  // The && chain stops at the first add that fails, so ok_ is true only when all four files were
  // written. The inline file is exactly kInlineLimit bytes and the section file one byte more, so
  // they sit on either side of the inline/section boundary.
  ClientFixture() : client_(dir_.Sub("client")) {
    ok_ = client_.AddArchive("common.MPQ", {{kNativeFile, "stone from the standard archive"}},
                             {.listfile = true, .compress = true}) &&
          client_.AddArchive("patch-4.MPQ", {{kInlineFile, Pattern(kInlineLimit, 1)},
                                             {kSectionFile, Pattern(kInlineLimit + 1, 2)}},
                             {.listfile = true, .compress = true}) &&
          client_.AddLooseFile("patch-5.mpq", kBigFile, Pattern(kBigSize, 3)) &&
          client_.AddLooseFile("patch-5.mpq", kSharedFile, Pattern(kSharedSize, 4));
  }
  bool ok() const { return ok_; }
  std::string DataDir() const { return client_.Root() + "/Data"; }
  const test::TempDir& dir() const { return dir_; }

 private:
  // dir_ is declared before client_, so it is built first; client_'s initializer calls dir_.Sub.
  test::TempDir dir_;
  fixtures::ClientFolder client_;
  bool ok_ = false;
};

// Written once per test program run, removed at its end.
ClientFixture* g_client = nullptr;

// This is valid only between SetUpTestSuite and TearDownTestSuite; outside that window g_client is
// null.
const ClientFixture& Client() { return *g_client; }

using test::ClientStandIn;
using test::SectionNameExists;
using test::SessionNames;

// One host serving one client, with the companion connected to it.
class Session {
 public:
  explicit Session(const std::vector<std::string>& extraArgs = {},
                   const std::map<std::string, std::string>& env = {}) {
    test::RunOptions run;
    run.args = {"--data", Client().DataDir(), "--console", "--client-pid",
                std::to_string(client_.pid())};
    run.args.insert(run.args.end(), extraArgs.begin(), extraArgs.end());
    run.workDir = Client().dir().path();
    run.env = env;
    host_ = std::make_unique<test::Background>(run);
    // Ready only if the ready line appears within 20 seconds and the companion then connects.
    // Connect is not tried once the wait fails.
    ready_ = host_->WaitForOutput(kReadyLine, 20s) && link.Connect(client_.pid());
  }
  // The destructor also ends the client and waits for the host when a test stops early on a failed
  // assertion.
  ~Session() { End(); }

  bool ready() const { return ready_; }
  uint32_t id() const { return client_.pid(); }

  // Ends the client and waits for the host to follow it.
  test::RunResult End() {
    // The companion disconnects and the client stops on every call. The host is waited for only
    // once; later calls return the stored result.
    link.Disconnect();
    client_.Stop();
    if (ended_) return result_;
    ended_ = true;
    result_ = host_->Wait(20s);
    return result_;
  }

  Companion link;

 private:
  ClientStandIn client_;
  std::unique_ptr<test::Background> host_;
  bool ready_ = false;
  bool ended_ = false;
  test::RunResult result_;
};

class ServeEndToEnd : public ::testing::Test {
 protected:
  // One client folder is written for the whole suite; Client() reads it.
  static void SetUpTestSuite() { g_client = new ClientFixture(); }
  static void TearDownTestSuite() {
    delete g_client;
    g_client = nullptr;
  }
  // The test stops here if the shared folder could not be written.
  void SetUp() override { ASSERT_TRUE(Client().ok()) << "fixture client folder not written"; }
};

uint32_t LoadU32(const uint8_t* at) {
  uint32_t value;
  // memcpy avoids an unaligned read and uses the machine's byte order.
  std::memcpy(&value, at, 4);
  return value;
}

TEST_F(ServeEndToEnd, SlotHeadersAsTheCompanionSeesThem) {
  Session session;
  ASSERT_TRUE(session.ready());
  // The companion must work out the same channel count from the hardware concurrency that the host
  // used.
  const uint32_t count = ipc::ChannelCountFor(std::thread::hardware_concurrency());
  EXPECT_EQ(session.link.ChannelCount(), count);

  // One exists request on the last channel leaves its traces in that slot only.
  const uint32_t used = count - 1;
  ASSERT_TRUE(session.link.Exists(used, kNativeFile).ok);

  platform::SharedMemory window;
  ASSERT_TRUE(platform::OpenSharedMemoryReadOnly(ipc::names::Window(session.id()), window));
  // The window is count slots of kSlotSize bytes each, one per channel.
  ASSERT_EQ(window.size, static_cast<size_t>(count) * ipc::kSlotSize);
  for (uint32_t channel = 0; channel < count; ++channel) {
    SCOPED_TRACE(channel);
    const uint8_t* slot = window.view + ipc::SlotOffset(channel);
    // Every slot starts with the same header: "QVTM", 1 at offset 4, the channel count at 24, and
    // zeros from 28 up to 64.
    EXPECT_EQ(std::memcmp(slot, "QVTM", 4), 0);
    EXPECT_EQ(LoadU32(slot + 4), 1u);
    EXPECT_EQ(LoadU32(slot + 24), count);
    EXPECT_EQ(std::vector<uint8_t>(slot + 28, slot + 64), std::vector<uint8_t>(36, 0));
    // Offset 8 holds the request sequence and offset 12 the reply sequence. They match once the
    // host has answered the last request.
    const uint32_t requestSeq = LoadU32(slot + 8);
    const uint32_t replySeq = LoadU32(slot + 12);
    if (channel == used) {
      EXPECT_NE(requestSeq, 0u);
      EXPECT_EQ(replySeq, requestSeq);
      // Offset 16 holds the request length and offset 20 the reply length. The reply bytes start
      // at offset 64.
      EXPECT_EQ(LoadU32(slot + 16), companion::PathRequest(companion::kOpcodeExists, kNativeFile).size());
      const uint32_t replyLength = LoadU32(slot + 20);
      ASSERT_GT(replyLength, 0u);
      const Bytes reply(slot + 64, slot + 64 + replyLength);
      EXPECT_EQ(companion::DecodeReply(reply).numbers, Numbers{0});
    } else {
      // A slot that never carried a request keeps zero in both sequences and both lengths.
      EXPECT_EQ(requestSeq, 0u);
      EXPECT_EQ(replySeq, 0u);
      EXPECT_EQ(LoadU32(slot + 16), 0u);
      EXPECT_EQ(LoadU32(slot + 20), 0u);
    }
  }
  platform::CloseSharedMemory(window);
}

TEST_F(ServeEndToEnd, InlineUpToTheLimitAndASectionOneByteBeyond) {
  Session session;
  ASSERT_TRUE(session.ready());
  const companion::Reply inlined = session.link.Open(0, kInlineFile);
  ASSERT_TRUE(inlined.ok) << inlined.error;
  // An inline open answers {status 0, handle 0, size} and carries the bytes in its blob.
  EXPECT_EQ(inlined.numbers, (Numbers{0, 0, kInlineLimit}));
  EXPECT_EQ(inlined.blob, AsBytes(Pattern(kInlineLimit, 1)));

  const companion::Reply section = session.link.Open(0, kSectionFile);
  ASSERT_TRUE(section.ok) << section.error;
  ASSERT_EQ(section.numbers.size(), 3u);
  EXPECT_EQ(section.numbers[0], 0u);
  // A nonzero handle and no blob: the bytes are read by mapping the section, then the handle is
  // closed.
  EXPECT_NE(section.numbers[1], 0u);
  EXPECT_EQ(section.numbers[2], kInlineLimit + 1);
  EXPECT_FALSE(section.hasBlob);
  const auto handle = static_cast<uint32_t>(section.numbers[1]);
  Bytes bytes;
  std::string error;
  ASSERT_TRUE(session.link.ReadSectionByMap(handle, kInlineLimit + 1, bytes, error)) << error;
  EXPECT_EQ(bytes, AsBytes(Pattern(kInlineLimit + 1, 2)));
  EXPECT_EQ(session.link.Close(0, handle).numbers, Numbers{0});
}

TEST_F(ServeEndToEnd, ALargeFileByMappingAndByReadRequests) {
  Session session;
  ASSERT_TRUE(session.ready());
  const Bytes expected = AsBytes(Pattern(kBigSize, 3));
  // The second Map comes after the file has been opened and closed twice, so a later open of the
  // same file is covered as well.
  for (const FetchVia via : {FetchVia::Map, FetchVia::Read, FetchVia::Map}) {
    const companion::Fetched file = session.link.Fetch(1, kBigFile, via);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_TRUE(file.found);
    EXPECT_NE(file.handle, 0u);
    EXPECT_TRUE(file.bytes == expected) << "bytes differ, via " << static_cast<int>(via);
    // Once the fetch's close is done, the section's shared-memory name is gone.
    EXPECT_FALSE(SectionNameExists(session.id(), file.handle)) << "released after the close";
  }

  // Reads are cut at the chunk limit and at the end of the file.
  const companion::Reply open = session.link.Open(1, kBigFile);
  ASSERT_TRUE(open.ok) << open.error;
  const auto handle = static_cast<uint32_t>(open.numbers[1]);
  const companion::Reply first = session.link.Read(1, handle, 0, 1000000);
  EXPECT_EQ(first.numbers, Numbers{0});
  EXPECT_EQ(first.blob.size(), companion::kReadChunk);
  // A read running past the end comes back short: 100 bytes asked at size−10 return the last 10.
  const companion::Reply tail = session.link.Read(1, handle, kBigSize - 10, 100);
  EXPECT_EQ(tail.blob, Bytes(expected.end() - 10, expected.end()));
  // A read at the end of the file is status 0 with an empty blob, not an error.
  const companion::Reply end = session.link.Read(1, handle, kBigSize, 100);
  EXPECT_EQ(end.numbers, Numbers{0});
  EXPECT_TRUE(end.hasBlob);
  EXPECT_TRUE(end.blob.empty());
  EXPECT_TRUE(session.link.Close(1, handle).ok);
}

TEST_F(ServeEndToEnd, OpensShareASectionUntilTheLastClose) {
  Session session;
  ASSERT_TRUE(session.ready());
  const companion::Reply a = session.link.Open(0, kSharedFile);
  const companion::Reply b = session.link.Open(1, kSharedFile);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  ASSERT_EQ(a.numbers.size(), 3u);
  // Two opens on different channels get the same numbers, handle included, so they share one
  // section.
  EXPECT_EQ(a.numbers, b.numbers);
  const auto handle = static_cast<uint32_t>(a.numbers[1]);
  EXPECT_TRUE(SectionNameExists(session.id(), handle));

  // After the first close the other open can still read, and the section's name remains.
  EXPECT_EQ(session.link.Close(0, handle).numbers, Numbers{0});
  const companion::Reply stillLive = session.link.Read(1, handle, 1000, 16);
  EXPECT_EQ(stillLive.numbers, Numbers{0});
  EXPECT_EQ(stillLive.blob, AsBytes(Pattern(kSharedSize, 4).substr(1000, 16)));
  EXPECT_TRUE(SectionNameExists(session.id(), handle));

  // After the last close a read answers status 2 with an empty blob and the name is gone. A
  // further close still answers 0.
  EXPECT_EQ(session.link.Close(1, handle).numbers, Numbers{0});
  const companion::Reply gone = session.link.Read(1, handle, 0, 16);
  ASSERT_TRUE(gone.ok) << gone.error;
  EXPECT_EQ(gone.numbers, Numbers{2});
  EXPECT_TRUE(gone.hasBlob);
  EXPECT_TRUE(gone.blob.empty());
  EXPECT_FALSE(SectionNameExists(session.id(), handle));
  EXPECT_EQ(session.link.Close(0, handle).numbers, Numbers{0});  // a second close changes nothing
}

// The section's file in the shared-memory folder: one inode is one section.
ino_t SectionInode(uint32_t session, uint32_t handle) {
  struct stat st {};
  // Blob names start with a six-character "Local\" prefix; the rest is the file name under
  // /dev/shm. It returns 0 when that file is missing, which the callers assert against.
  const std::string name = ipc::names::Blob(session, handle).substr(6);  // without "Local\"
  return stat(("/dev/shm/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(ServeEndToEnd, ACachedLargeFileGetsItsFilledSectionBackOnTheNextOpen) {
  Session session;
  ASSERT_TRUE(session.ready());
  const Bytes expected = AsBytes(Pattern(kBigSize, 3));
  ASSERT_TRUE(session.link.Fetch(1, kBigFile, FetchVia::Map).found);  // now cached
  uint32_t previous = 0;
  ino_t section = 0;
  // Every open after the file is cached gets a new handle for the same section, the same inode
  // under /dev/shm. Each close still removes that handle's name and makes the handle answer status
  // 2.
  for (int open = 0; open < 3; ++open) {
    SCOPED_TRACE(open);
    const companion::Reply reply = session.link.Open(1, kBigFile);
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_EQ(reply.numbers.size(), 3u);
    const auto handle = static_cast<uint32_t>(reply.numbers[1]);
    EXPECT_NE(handle, previous) << "a closed handle is never handed out again";
    const ino_t inode = SectionInode(session.id(), handle);
    ASSERT_NE(inode, 0u);
    if (section != 0) {
      EXPECT_EQ(inode, section) << "the same section under the new handle";
    }
    section = inode;
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(session.link.ReadSectionByMap(handle, kBigSize, bytes, error)) << error;
    EXPECT_TRUE(bytes == expected);
    EXPECT_EQ(session.link.Close(1, handle).numbers, Numbers{0});
    EXPECT_FALSE(SectionNameExists(session.id(), handle));
    EXPECT_EQ(session.link.Read(1, handle, 0, 16).numbers, Numbers{2});
    previous = handle;
  }
}

TEST_F(ServeEndToEnd, StandardArchiveFilesExistButAreLeftToTheClient) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool served;
  };
  // Exists answers for standard-archive files either way. Open leaves them to the client with {1,
  // 0, 0} unless QVT_HOST_SERVE_NATIVE=1 is set. With it, the 31 bytes of "stone from the standard
  // archive" come inline.
  const Case cases[] = {
      {"native rule", {}, false},
      {"native serving forced", {{"QVT_HOST_SERVE_NATIVE", "1"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session({}, c.env);
    ASSERT_TRUE(session.ready());
    EXPECT_EQ(session.link.Exists(0, kNativeFile).numbers, Numbers{0});
    EXPECT_EQ(session.link.Exists(0, kMissingFile).numbers, Numbers{1});
    const companion::Reply open = session.link.Open(0, kNativeFile);
    ASSERT_TRUE(open.ok) << open.error;
    if (c.served) {
      EXPECT_EQ(open.numbers, (Numbers{0, 0, 31}));
      EXPECT_EQ(open.blob, AsBytes("stone from the standard archive"));
    } else {
      EXPECT_EQ(open.numbers, (Numbers{1, 0, 0}));
    }
  }
}

std::string OpenLine(const std::string& path, const std::string& outcome) {
  char line[256];
  // The path is left-aligned and padded to 44 characters. snprintf cuts any line longer than 255
  // characters.
  std::snprintf(line, sizeof line, "open  %-44s -> %s\n", path.c_str(), outcome.c_str());
  return line;
}

TEST_F(ServeEndToEnd, PerOpenConsoleLines) {
  Session session({"--console-opens"});
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.link.Open(0, kMissingFile).numbers, (Numbers{1, 0, 0}));
  ASSERT_TRUE(session.link.Open(0, kInlineFile).ok);
  const companion::Reply section = session.link.Open(0, kSectionFile);
  ASSERT_TRUE(section.ok);
  session.link.Close(0, static_cast<uint32_t>(section.numbers[1]));

  const uint32_t id = session.id();
  const test::RunResult result = session.End();
  EXPECT_EQ(result.status, 0);
  // The lines follow the serving lines, one per open, in order. 262144 is kInlineLimit and the
  // section file is one byte more. The close prints no line.
  const std::string expected =
      test::ServingLines(id, Client().DataDir(), 2, 1) + OpenLine(kMissingFile, "MISS") +
      OpenLine(kInlineFile, "OK inline (262144 B)") +
      OpenLine(kSectionFile, "OK id=" + std::to_string(section.numbers[1]) + " (262145 B)");
  EXPECT_EQ(result.out, expected);
}

TEST_F(ServeEndToEnd, WithoutThePerOpenSwitchOnlyTheReadyLine) {
  Session session;
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.link.Open(0, kMissingFile).numbers, (Numbers{1, 0, 0}));
  const uint32_t id = session.id();
  // A miss adds nothing to the console without --console-opens.
  EXPECT_EQ(session.End().out, test::ServingLines(id, Client().DataDir(), 2, 1));
}

#if defined(__SANITIZE_ADDRESS__)
// Defined under address sanitizer, found through GCC's __SANITIZE_ADDRESS__ or Clang's
// __has_feature.
#define QVT_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVT_INSTRUMENTED 1
#endif
#endif

// Round trips per channel for the stress run; the instrumented host and stand-in are some
// four times slower, so they run a quarter of them.
#ifdef QVT_INSTRUMENTED
constexpr uint32_t kRoundTrips = 25000;
#else
constexpr uint32_t kRoundTrips = 100000;
#endif

// Every channel busy from its own thread: each exists request gets its own answer, on its
// own channel, exactly once. The paths alternate between known and unknown ones so that a
// reply delivered to the wrong request shows in its answer as well as in its sequence.
TEST_F(ServeEndToEnd, StressEveryChannelLosesDuplicatesAndMisroutesNothing) {
  Session session;
  ASSERT_TRUE(session.ready());
  // At most 8 channels are used, one thread each, whatever count the host offers.
  const uint32_t channels = std::min<uint32_t>(session.link.ChannelCount(), 8);
  const struct {
    const char* path;
    uint64_t answer;
  } probes[] = {{kNativeFile, 0}, {kMissingFile, 1}, {kInlineFile, 0},
                {"World\\Native\\Pebble.txt", 1}, {kBigFile, 0}, {"Data\\Big\\Four.bin", 1}};
  constexpr size_t kProbes = std::size(probes);
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> lost{0};
  std::atomic<uint64_t> wrong{0};
  std::vector<std::thread> callers;
  for (uint32_t channel = 0; channel < channels; ++channel) {
    callers.emplace_back([&, channel] {
      for (uint32_t i = 0; i < kRoundTrips; ++i) {
        // Channels start at different probes and step by 7 modulo 6. For example, channel 2 asks
        // probe 2 (kInlineFile), then probe 3 (Pebble.txt), then probe 4.
        const auto& probe = probes[(i * 7 + channel) % kProbes];
        const companion::Reply reply = session.link.Exists(channel, probe.path);
        // A failed request counts as lost and a wrong answer as wrong. Only a correct answer
        // counts toward the total.
        if (!reply.ok) {
          lost.fetch_add(1);
        } else if (reply.numbers != Numbers{probe.answer}) {
          wrong.fetch_add(1);
        } else {
          answered.fetch_add(1);
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(session.link.StaleReplies(), 0u) << "replies delivered twice or to the wrong request";
  // Each request must be answered exactly once; with 8 channels and no sanitizer that is 800000
  // answers.
  EXPECT_EQ(answered.load(), static_cast<uint64_t>(channels) * kRoundTrips);
}

TEST_F(ServeEndToEnd, NoNameOfTheSessionOutlivesTheClient) {
  Session session;
  ASSERT_TRUE(session.ready());
  // A section still held by an open that was never closed.
  const companion::Reply open = session.link.Open(0, kSharedFile);
  ASSERT_TRUE(open.ok) << open.error;
  ASSERT_TRUE(SectionNameExists(session.id(), static_cast<uint32_t>(open.numbers[1])));
  EXPECT_FALSE(SessionNames(session.id()).empty());

  const uint32_t id = session.id();
  const test::RunResult result = session.End();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
  // After the host exits, no shared-memory name of the session is left, not even the unclosed
  // section.
  EXPECT_EQ(SessionNames(id), std::vector<std::string>{});
}

// A host killed outright cannot remove its names. The next host of the session removes them,
// sections included, before it makes its own, and removes its own when the client ends.
TEST_F(ServeEndToEnd, TheNextHostRemovesWhatAKilledHostLeft) {
  ClientStandIn client;
  const auto start = [&] {
    test::RunOptions run;
    run.args = {"--data", Client().DataDir(), "--console", "--client-pid", std::to_string(client.pid())};
    run.workDir = Client().dir().path();
    return std::make_unique<test::Background>(run);
  };
  auto killed = start();
  ASSERT_TRUE(killed->WaitForOutput(kReadyLine, 20s));
  uint32_t handle = 0;
  {
    Companion link;
    ASSERT_TRUE(link.Connect(client.pid()));
    const companion::Reply open = link.Open(0, kBigFile);  // left open: its section stays
    ASSERT_TRUE(open.ok) << open.error;
    ASSERT_EQ(open.numbers.size(), 3u);
    handle = static_cast<uint32_t>(open.numbers[1]);
  }
  // The killed host leaves its section's name behind, which the next assertion confirms.
  killed->Kill();
  ASSERT_TRUE(SectionNameExists(client.pid(), handle));

  auto next = start();
  ASSERT_TRUE(next->WaitForOutput(kReadyLine, 20s));
  // The section is already gone by the time the next host prints its ready line.
  EXPECT_FALSE(SectionNameExists(client.pid(), handle));
  // Stopping the client makes the second host exit with status 0 and remove every name of the
  // session.
  client.Stop();
  const test::RunResult result = next->Wait(20s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(SessionNames(client.pid()).empty());
}

}  // namespace
}  // namespace qvt::host
