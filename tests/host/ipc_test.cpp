/*
 * Tests the host's shared-memory IPC. Create builds a session window holding one slot per channel,
 * plus a request event and a response event per channel. WaitAnyRequest reads what a peer wrote
 * into a slot, and PostResponse or PostWrittenResponse write the reply back and signal it.
 * PeerView opens the same names the way a peer would, while a ChannelClient talking to a forked
 * echo host exercises both ends across processes. Each TestSession gives a test its own session id
 * and removes its names before and after. Tests that change process limits, the injected wait or
 * the log run in forked children and report through exit codes.
 */
#include "host/ipc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "companion/channel_client.h"
#include "core/log.h"
#include "platform/events.h"
#include "platform/shared_memory.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host::ipc {
namespace {

using Bytes = std::vector<uint8_t>;

// A session id no other test process uses; its names are removed at the end of the test.
class TestSession {
 public:
  TestSession() {
    static uint32_t counter = 0;
    // Sets bit 30, shifts the pid up four bits and puts a per-process counter in the low four
    // bits, which wraps after 16. For example, pid 1000 with counter 3 gives 0x40000000 | 0x3E80 |
    // 3 = 0x40003E83.
    id_ = 0x40000000u | static_cast<uint32_t>(getpid()) << 4 | (counter++ & 0xF);
    // Unlinks first, so names left by an earlier process that had the same pid do not leak into
    // this test.
    Unlink();
  }
  ~TestSession() { Unlink(); }
  uint32_t id() const { return id_; }

  // Turns a shared name into its file under /dev/shm by dropping as many leading characters as the
  // "Local\\" prefix has; the name is taken to start with that prefix.
  static std::string DevShm(const std::string& name) {
    return "/dev/shm/" + name.substr(std::strlen("Local\\"));
  }
  // Gives -1 when stat fails, which the tests read as the name not existing.
  static long long ObjectSize(const std::string& name) {
    struct stat st {};
    return stat(DevShm(name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }

 private:
  // Goes through all kMaxChannels event pairs, not just the count Create picked, so any channel
  // count is covered.
  void Unlink() const {
    platform::UnlinkSharedName(names::Window(id_));
    for (uint32_t i = 0; i < kMaxChannels; ++i) {
      platform::UnlinkSharedName(names::RequestEvent(id_, i));
      platform::UnlinkSharedName(names::ResponseEvent(id_, i));
    }
  }
  uint32_t id_ = 0;
};

// The count Create is expected to choose on this machine.
uint32_t ExpectedChannels() { return ChannelCountFor(std::thread::hardware_concurrency()); }

// The test's own view of a session's window and events, as a peer opens them.
struct PeerView {
  platform::SharedMemory window;
  std::vector<platform::Event> requests;
  std::vector<platform::Event> responses;

  // Only opens names that already exist and never creates them, returning false at the first
  // missing one. The destructor closes whatever the vectors hold, even after a partial open.
  bool Open(uint32_t session, uint32_t channels) {
    if (!platform::OpenSharedMemory(names::Window(session), window)) return false;
    requests.resize(channels);
    responses.resize(channels);
    for (uint32_t i = 0; i < channels; ++i) {
      if (!platform::OpenEvent(names::RequestEvent(session, i), requests[i]) ||
          !platform::OpenEvent(names::ResponseEvent(session, i), responses[i])) {
        return false;
      }
    }
    return true;
  }
  ~PeerView() {
    for (auto& e : requests) platform::CloseEvent(e);
    for (auto& e : responses) platform::CloseEvent(e);
    platform::CloseSharedMemory(window);
  }
  // Raw addresses in the mapped window, built from SlotOffset and PayloadOffset, so tests can
  // write a request or read a reply the way a peer would.
  uint8_t* Slot(uint32_t channel) { return window.view + SlotOffset(channel); }
  uint8_t* Payload(uint32_t channel) { return window.view + PayloadOffset(channel); }
};

// Checks done every 100 microseconds. It returns true as soon as done() holds, and false once
// timeoutMs have passed without it; a predicate that is already true returns at once.
template <typename Predicate>
bool PollUntil(Predicate done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Gives the exit code, 128 plus the signal number when a signal ended the child, or -1 on timeout.
// On timeout the child is killed and waited for, so it never stays behind as a zombie.
int Reap(pid_t pid, int timeoutMs = 30000) {
  int status = 0;
  if (!PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// For echo hosts that loop until killed; their status is of no interest.
void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Within 2 to 16 the count follows the processors; fewer is raised to 2 and more is cut to 16.
// Zero, which is what hardware_concurrency reports when it cannot tell, gives 4.
TEST(IpcTest, ChannelCountFollowsTheProcessorCount) {
  const struct {
    unsigned processors;
    uint32_t channels;
  } kCases[] = {{0, 4}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {15, 15}, {16, 16}, {17, 16}, {32, 16}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ChannelCountFor(c.processors), c.channels) << c.processors << " processors";
  }
}

TEST(IpcTest, SessionZeroCreatesNothing) {
  // Session 0's names could belong to something else on the machine, so absence is only checked if
  // the window was not there beforehand.
  const bool existed = TestSession::ObjectSize(names::Window(0)) >= 0;
  EXPECT_FALSE(Create(0));
  if (!existed) {
    EXPECT_EQ(TestSession::ObjectSize(names::Window(0)), -1);
    EXPECT_EQ(TestSession::ObjectSize(names::RequestEvent(0, 0)), -1);
  }
}

// Fresh windows and windows an earlier host of the session left behind (with whatever
// they hold) come out with stamped headers; payload areas are left alone.
TEST(IpcTest, CreateStampsEverySlotHeaderOfANewOrLeftOverWindow) {
  const uint32_t channels = ExpectedChannels();
  const size_t windowSize = static_cast<size_t>(channels) * kSlotSize;
  // Runs once on a fresh session and once on a session whose window and events were made, dirtied
  // and signalled before Create.
  for (const bool leftOver : {false, true}) {
    SCOPED_TRACE(leftOver ? "left-over window" : "new window");
    TestSession session;
    if (leftOver) {
      platform::SharedMemory old;
      ASSERT_TRUE(platform::OpenOrCreateSharedMemory(names::Window(session.id()), windowSize, old));
      // Every byte, headers and payloads alike, becomes 0xEE, so any header field Create fails to
      // write shows up.
      std::memset(old.view, 0xEE, old.size);
      platform::CloseSharedMemory(old);
      // A host that died leaves signals behind; a new host must not take a request that was
      // never sent to it, nor leave the companion a reply that answers nothing.
      for (uint32_t i = 0; i < channels; ++i) {
        for (const std::string& name :
             {names::RequestEvent(session.id(), i), names::ResponseEvent(session.id(), i)}) {
          platform::Event event;
          ASSERT_TRUE(platform::OpenOrCreateEvent(name, event));
          ASSERT_TRUE(platform::SetEvent(event));
          platform::CloseEvent(event);
        }
      }
    }
    ASSERT_TRUE(Create(session.id()));
    EXPECT_EQ(ChannelCount(), channels);
    EXPECT_EQ(SessionPid(), session.id());
    EXPECT_EQ(TestSession::ObjectSize(names::Window(session.id())),
              static_cast<long long>(windowSize));

    PeerView peer;
    ASSERT_TRUE(peer.Open(session.id(), channels));
    ASSERT_EQ(peer.window.size, windowSize);
    // Create writes only headers: payloads keep zeros in a new object and 0xEE in the left-over
    // one.
    const uint8_t payloadByte = leftOver ? 0xEE : 0x00;
    for (uint32_t i = 0; i < channels; ++i) {
      const uint8_t* slot = peer.Slot(i);
      // Expected header: "QVTM", then 1 at offset 4, zero words at 8 to 20, the channel count at
      // 24, and zeros up to byte 64.
      EXPECT_EQ(std::memcmp(slot, "QVTM", 4), 0) << "slot " << i;
      EXPECT_EQ(LoadSlotField(slot, 4), 1u);
      EXPECT_EQ(LoadSlotField(slot, 8), 0u);
      EXPECT_EQ(LoadSlotField(slot, 12), 0u);
      EXPECT_EQ(LoadSlotField(slot, 16), 0u);
      EXPECT_EQ(LoadSlotField(slot, 20), 0u);
      EXPECT_EQ(LoadSlotField(slot, 24), channels);
      EXPECT_TRUE(std::all_of(slot + 28, slot + 64, [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(slot[kSlotHeaderSize], payloadByte);
      EXPECT_EQ(slot[kSlotSize - 1], payloadByte);
      EXPECT_EQ(TestSession::ObjectSize(names::RequestEvent(session.id(), i)), 4);
      EXPECT_EQ(TestSession::ObjectSize(names::ResponseEvent(session.id(), i)), 4);
      // Zero-timeout waits. Every event starts unsignalled, including the ones set beforehand in
      // the left-over case.
      EXPECT_EQ(platform::WaitEvent(peer.requests[i], 0), platform::WaitResult::TimedOut);
      EXPECT_EQ(platform::WaitEvent(peer.responses[i], 0), platform::WaitResult::TimedOut);
    }
    // Create makes events only for its own channels; the index `channels` can only be checked as a
    // name while it is below kMaxChannels.
    if (channels < kMaxChannels) {
      EXPECT_EQ(TestSession::ObjectSize(names::RequestEvent(session.id(), channels)), -1);
    }

    // After RemoveNames, none of the checked names can be stat'ed any more.
    RemoveNames();
    EXPECT_EQ(TestSession::ObjectSize(names::Window(session.id())), -1);
    EXPECT_EQ(TestSession::ObjectSize(names::RequestEvent(session.id(), 0)), -1);
    EXPECT_EQ(TestSession::ObjectSize(names::ResponseEvent(session.id(), channels - 1)), -1);
    EXPECT_EQ(peer.Slot(0)[0], 'Q');  // what is mapped stays valid
  }
}

// A left-over window bigger than needed keeps its size. Create stamps that same object, so the
// test's own earlier mapping sees "QVTM" in the last channel's header.
TEST(IpcTest, ALargerLeftOverWindowIsReusedAsItIs) {
  TestSession session;
  const size_t larger = static_cast<size_t>(ExpectedChannels() + 1) * kSlotSize;
  platform::SharedMemory old;
  ASSERT_TRUE(platform::OpenOrCreateSharedMemory(names::Window(session.id()), larger, old));
  ASSERT_TRUE(Create(session.id()));
  EXPECT_EQ(TestSession::ObjectSize(names::Window(session.id())), static_cast<long long>(larger));
  EXPECT_EQ(std::memcmp(old.view + SlotOffset(ExpectedChannels() - 1), "QVTM", 4), 0);
  platform::CloseSharedMemory(old);
}

// A left-over window too small for the channels that cannot be grown fails Create; the
// headers must not be stamped past its end (that would kill the process with SIGBUS).
TEST(IpcTest, ASmallerLeftOverWindowThatCannotGrowFailsCreate) {
  TestSession session;
  const uint32_t id = session.id();
  // Flushes stdio buffers, so nothing buffered before the fork is written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    platform::SharedMemory small;
    if (!platform::OpenOrCreateSharedMemory(names::Window(id), 64 * 1024, small)) _exit(2);
    // With SIGXFSZ ignored, growing past the limit fails with an error instead of ending the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};  // files may not grow past 1 MiB
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    // Exit 0 means Create refused and 1 means it succeeded. Exits 2 and 3 are setup failures, and
    // like a death by signal they fail the parent's check.
    _exit(Create(id) ? 1 : 0);
  }
  EXPECT_EQ(Reap(child), 0);
  // The object keeps the 64 KiB the child gave it; nothing grew it.
  EXPECT_EQ(TestSession::ObjectSize(names::Window(id)), 64 * 1024);
}

// Works on the last channel with its payload filled with 0x3C. A length up to kPayloadCapacity is
// read as that many bytes; any length above it, 0xFFFFFFFF included, gives an empty request.
TEST(IpcTest, RequestLengthsBeyondThePayloadAreaReadAsEmpty) {
  TestSession session;
  ASSERT_TRUE(Create(session.id()));
  PeerView peer;
  ASSERT_TRUE(peer.Open(session.id(), ChannelCount()));
  const struct {
    uint32_t length;
    size_t expected;
  } kCases[] = {{0, 0},
                {5, 5},
                {kPayloadCapacity, kPayloadCapacity},
                {kPayloadCapacity + 1, 0},
                {0xFFFFFFFFu, 0}};
  const uint32_t channel = ChannelCount() - 1;
  std::memset(peer.Payload(channel), 0x3C, kPayloadCapacity);
  // Each case gets its own sequence number, 101 to 105, so the returned seq shows which request
  // was read.
  uint32_t seq = 100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    StoreSlotField(peer.Slot(channel), offsetof(SlotHeader, requestLength), c.length);
    StoreSlotField(peer.Slot(channel), offsetof(SlotHeader, requestSeq), ++seq);
    ASSERT_TRUE(platform::SetEvent(peer.requests[channel]));
    uint32_t gotChannel = 99;
    uint32_t gotSeq = 0;
    // Starts non-empty, so an empty result proves the contents were replaced rather than left as
    // they were.
    Bytes request{1, 2, 3};
    ASSERT_TRUE(WaitAnyRequest(gotChannel, gotSeq, request));
    EXPECT_EQ(gotChannel, channel);
    EXPECT_EQ(gotSeq, seq);
    ASSERT_EQ(request.size(), c.expected);
    EXPECT_TRUE(std::all_of(request.begin(), request.end(), [](uint8_t b) { return b == 0x3C; }));
  }
}

// Channel 1 is signalled before channel 0. Yet with both pending, the first call returns channel 0
// (seq 10, "a") and the second returns channel 1 (seq 11, "b").
TEST(IpcTest, WaitAnyRequestServesTheLowestChannelFirst) {
  TestSession session;
  ASSERT_TRUE(Create(session.id()));
  PeerView peer;
  ASSERT_TRUE(peer.Open(session.id(), ChannelCount()));
  for (const uint32_t channel : {1u, 0u}) {
    StoreSlotField(peer.Slot(channel), offsetof(SlotHeader, requestSeq), 10 + channel);
    StoreSlotField(peer.Slot(channel), offsetof(SlotHeader, requestLength), 1);
    peer.Payload(channel)[0] = static_cast<uint8_t>('a' + channel);
    ASSERT_TRUE(platform::SetEvent(peer.requests[channel]));
  }
  for (const uint32_t channel : {0u, 1u}) {
    uint32_t got = 99;
    uint32_t seq = 0;
    Bytes request;
    ASSERT_TRUE(WaitAnyRequest(got, seq, request));
    EXPECT_EQ(got, channel);
    EXPECT_EQ(seq, 10 + channel);
    EXPECT_EQ(request, Bytes{static_cast<uint8_t>('a' + channel)});
  }
}

// Replies within capacity are posted and return true. Over-long and empty replies return false but
// are still posted with length 0 and signalled, and channels outside the window are refused
// without any write.
TEST(IpcTest, PostResponseWritesReplyLengthAndSequenceAndSignals) {
  TestSession session;
  ASSERT_TRUE(Create(session.id()));
  const uint32_t channels = ChannelCount();
  PeerView peer;
  ASSERT_TRUE(peer.Open(session.id(), channels));

  const Bytes reply{9, 8, 7, 6};
  EXPECT_TRUE(PostResponse(1, 77, reply));
  // A zero-timeout wait that finds the signal also clears it; the TimedOut checks on channels 0
  // and 1 at the end depend on that.
  EXPECT_EQ(platform::WaitEvent(peer.responses[1], 0), platform::WaitResult::Signalled);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replySeq)), 77u);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replyLength)), 4u);
  EXPECT_EQ(Bytes(peer.Payload(1), peer.Payload(1) + 4), reply);

  // The full payload area fits; one byte more is posted as an empty reply.
  const Bytes full(kPayloadCapacity, 0x11);
  EXPECT_TRUE(PostResponse(0, 78, full));
  EXPECT_EQ(platform::WaitEvent(peer.responses[0], 0), platform::WaitResult::Signalled);
  EXPECT_EQ(LoadSlotField(peer.Slot(0), offsetof(SlotHeader, replyLength)), kPayloadCapacity);
  EXPECT_EQ(peer.Payload(0)[kPayloadCapacity - 1], 0x11);

  const Bytes tooLong(kPayloadCapacity + 1, 0x22);
  // The sequence and a zero length are still written and the event set, so a peer waiting on
  // channel 0 gets an answer.
  EXPECT_FALSE(PostResponse(0, 79, tooLong));
  EXPECT_EQ(platform::WaitEvent(peer.responses[0], 0), platform::WaitResult::Signalled);
  EXPECT_EQ(LoadSlotField(peer.Slot(0), offsetof(SlotHeader, replySeq)), 79u);
  EXPECT_EQ(LoadSlotField(peer.Slot(0), offsetof(SlotHeader, replyLength)), 0u);
  EXPECT_EQ(peer.Payload(0)[0], 0x11);  // nothing of the over-long reply was copied

  // An empty reply is handled like an over-long one: false, but posted and signalled.
  EXPECT_FALSE(PostResponse(1, 80, Bytes{}));
  EXPECT_EQ(platform::WaitEvent(peer.responses[1], 0), platform::WaitResult::Signalled);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replySeq)), 80u);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replyLength)), 0u);

  // Channels outside the window: nothing written anywhere, nothing signalled.
  const Bytes before(peer.window.view, peer.window.view + peer.window.size);
  // The window's own count, kMaxChannels and the largest uint32 all lie outside the window.
  for (const uint32_t channel : {channels, kMaxChannels, 0xFFFFFFFFu}) {
    EXPECT_FALSE(PostResponse(channel, 81, reply)) << channel;
  }
  // Byte-for-byte compares the whole window with the copy taken before.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), peer.window.view));
  for (uint32_t i = 0; i < channels; ++i) {
    EXPECT_EQ(platform::WaitEvent(peer.responses[i], 0), platform::WaitResult::TimedOut) << i;
  }
}

// A reply written in place is posted like PostResponse's: the same header fields and signal,
// the same rule for one longer than the payload area, nothing for a channel outside.
TEST(IpcTest, AReplyWrittenIntoThePayloadIsPostedLikeACopiedOne) {
  TestSession session;
  ASSERT_TRUE(Create(session.id()));
  const uint32_t channels = ChannelCount();
  PeerView peer;
  ASSERT_TRUE(peer.Open(session.id(), channels));

  // Channel 1's payload area as the host sees it, kPayloadCapacity bytes long. PostWrittenResponse
  // then only needs the length.
  const std::span<uint8_t> area = ReplyArea(1);
  ASSERT_EQ(area.size(), kPayloadCapacity);
  const Bytes reply{5, 4, 3};
  std::copy(reply.begin(), reply.end(), area.begin());  // the peer sees it in channel 1's payload
  EXPECT_TRUE(PostWrittenResponse(1, 90, reply.size()));
  EXPECT_EQ(platform::WaitEvent(peer.responses[1], 0), platform::WaitResult::Signalled);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replySeq)), 90u);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replyLength)), 3u);
  EXPECT_EQ(Bytes(peer.Payload(1), peer.Payload(1) + 3), reply);

  // One byte over capacity: false, but sequence 91 and a zero length are stored and the event is
  // signalled.
  EXPECT_FALSE(PostWrittenResponse(1, 91, size_t{kPayloadCapacity} + 1));
  EXPECT_EQ(platform::WaitEvent(peer.responses[1], 0), platform::WaitResult::Signalled);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replySeq)), 91u);
  EXPECT_EQ(LoadSlotField(peer.Slot(1), offsetof(SlotHeader, replyLength)), 0u);

  // Outside the window the area is empty, and nothing is posted or signalled.
  for (const uint32_t channel : {channels, kMaxChannels, 0xFFFFFFFFu}) {
    EXPECT_TRUE(ReplyArea(channel).empty()) << channel;
    EXPECT_FALSE(PostWrittenResponse(channel, 92, 1)) << channel;
  }
  for (uint32_t i = 0; i < channels; ++i) {
    EXPECT_EQ(platform::WaitEvent(peer.responses[i], 0), platform::WaitResult::TimedOut) << i;
  }
}

// The wait that WaitAnyRequest repeats fails a given number of times, then finds channel 1.
uint32_t g_failuresLeft = 0;
// The number of pauses WaitAnyRequest took between failed waits, and their total in milliseconds.
uint32_t g_pauses = 0;
uint32_t g_pausedMs = 0;

// The injected wait ignores its first argument. While failures remain it returns 0xFFFFFFFF and
// reports error 22; after that it reports channel 1.
uint32_t ScriptedWait(uint32_t, uint32_t& error) {
  if (g_failuresLeft == 0) return 1;
  --g_failuresLeft;
  error = 22;
  return 0xFFFFFFFFu;
}

// Records a pause instead of sleeping, so a hundred failed waits cost no real time.
void CountingPause(uint32_t milliseconds) {
  ++g_pauses;
  g_pausedMs += milliseconds;
}

// status is Reap's result; warnings are the child's WARN lines, in the order they were logged.
struct FailureRun {
  int status = -1;
  std::vector<std::string> warnings;
};

// Runs one WaitAnyRequest per entry of `failuresPerCall`, each meeting that many failed waits
// first, in a child with its own log. The child's status is the number of calls that gave
// up (10 and above: something else went wrong).
FailureRun RunWithFailedWaits(std::vector<uint32_t> failuresPerCall) {
  test::TempDir dir;
  const std::string logPath = dir.Sub("ipc.log");
  TestSession session;
  // Flushed before fork, so buffered output is not duplicated by the child.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    qvt::log::SetMinLevel(qvt::log::Level::Info);
    qvt::log::Open(logPath.c_str());
    if (!Create(session.id())) _exit(10);
    PeerView peer;
    if (!peer.Open(session.id(), ChannelCount())) _exit(11);
    // A request is stored in channel 1 (seq 5, payload "hi") without setting its event.
    // ScriptedWait reports channel 1 by itself, so every successful call reads this same request.
    StoreSlotField(peer.Slot(1), offsetof(SlotHeader, requestSeq), 5);
    StoreSlotField(peer.Slot(1), offsetof(SlotHeader, requestLength), 2);
    peer.Payload(1)[0] = 'h';
    peer.Payload(1)[1] = 'i';

    // From here on, WaitAnyRequest waits and pauses through the scripted functions.
    SetRequestWaitForTesting(&ScriptedWait, &CountingPause);
    int gaveUp = 0;
    uint32_t expectedPauses = 0;
    for (const uint32_t failures : failuresPerCall) {
      g_failuresLeft = failures;
      // Each failed wait before the limit is followed by one pause, and the 100th gives up without
      // one. So 100 failures add 99 pauses and 60 failures add 60.
      expectedPauses += std::min<uint32_t>(failures, 99);
      uint32_t channel = 0;
      uint32_t seq = 0;
      Bytes request;
      if (!WaitAnyRequest(channel, seq, request)) {
        ++gaveUp;
        // A call that gave up leaves failures unused; clearing them lets the next call start with
        // none.
        g_failuresLeft = 0;
      } else if (channel != 1 || seq != 5 || request != Bytes{'h', 'i'}) {
        _exit(12);
      }
    }
    qvt::log::Close();
    // Each pause is expected to last 10 ms. For example, {60, 60, 0, 1} gives 121 pauses and 1210
    // ms.
    if (g_pauses != expectedPauses || g_pausedMs != 10 * expectedPauses) _exit(13);
    // The exit code is the number of calls that gave up, always below 10 here.
    _exit(gaveUp);
  }
  FailureRun run;
  run.status = Reap(child);
  // Keeps only the WARN lines of the child's log.
  for (const std::string& message : test::LogMessages(test::ReadFileText(logPath))) {
    if (message.starts_with("WARN: ")) run.warnings.push_back(message);
  }
  return run;
}

// Logged on the first failed wait of a series and on the 100th. rc is 0xFFFFFFFF printed in
// decimal, and win32 is the scripted error.
const std::string kFailure1 =
    "WARN: host: WaitAnyRequest unexpected rc=4294967295 win32=22 (failure 1)";
const std::string kFailure100 =
    "WARN: host: WaitAnyRequest unexpected rc=4294967295 win32=22 (failure 100)";

// The 99th failure is followed by a successful wait, and only the first failure is logged.
TEST(IpcTest, NinetyNineFailedWaitsAreSurvivedWithOneWarning) {
  const FailureRun run = RunWithFailedWaits({99});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.warnings, std::vector<std::string>{kFailure1});
}

// Status 1: the one call gave up, logging both its first and its 100th failure.
TEST(IpcTest, TheHundredthFailedWaitInARowGivesUp) {
  const FailureRun run = RunWithFailedWaits({100});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.warnings, (std::vector<std::string>{kFailure1, kFailure100}));
}

// A successful wait ends a series and every call starts a new one: failures spread over
// calls never add up to the limit.
TEST(IpcTest, EveryCallCountsItsFailedWaitsAfresh) {
  // Each series of 60 stays below 100, the call with no failures logs nothing, and the single
  // failure of the last call logs its own first warning.
  const FailureRun run = RunWithFailedWaits({60, 60, 0, 1});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.warnings, (std::vector<std::string>{kFailure1, kFailure1, kFailure1}));
}

// The host side in a child process: `workers` threads echo every request back, prefixed
// with the channel it came on.
pid_t StartEchoHost(uint32_t workers) {
  std::fflush(nullptr);
  const pid_t child = fork();
  // Tests call this after Create, so the child serves the session the parent created; the parent
  // gets back the child's pid at once.
  if (child != 0) return child;
  // Each server loops until WaitAnyRequest fails. Its reply is the channel number as 4 bytes
  // copied from memory, followed by the request bytes.
  auto serve = [] {
    uint32_t channel = 0;
    uint32_t seq = 0;
    Bytes request;
    Bytes reply;
    while (WaitAnyRequest(channel, seq, request)) {
      reply.assign(4, 0);
      std::memcpy(reply.data(), &channel, 4);
      reply.insert(reply.end(), request.begin(), request.end());
      PostResponse(channel, seq, reply);
    }
  };
  std::vector<std::thread> threads;
  // workers - 1 extra threads plus the child's main thread serve; 0 and 1 both give a single
  // server.
  for (uint32_t i = 1; i < workers; ++i) threads.emplace_back(serve);
  serve();
  for (auto& thread : threads) thread.join();
  _exit(0);
}

// A forked echo host and the client in the test process. For example, channel 2 sends {2, 'x',
// 'y'} and gets back {2, 0, 0, 0, 2, 'x', 'y'}.
TEST(IpcTest, TheCompanionStandInTalksToTheHostAcrossProcesses) {
  TestSession session;
  ASSERT_TRUE(Create(session.id()));
  const pid_t host = StartEchoHost(1);

  companion::ChannelClient client;
  ASSERT_TRUE(client.Open(session.id()));
  ASSERT_EQ(client.ChannelCount(), ChannelCount());
  for (uint32_t channel = 0; channel < client.ChannelCount(); ++channel) {
    const Bytes request{static_cast<uint8_t>(channel), 'x', 'y'};
    Bytes reply;
    ASSERT_EQ(client.Call(channel, request, reply, 10000), companion::CallStatus::Ok);
    const Bytes expected{static_cast<uint8_t>(channel), 0,   0,  0,
                         static_cast<uint8_t>(channel), 'x', 'y'};
    EXPECT_EQ(reply, expected);
  }
  // The largest request that fits comes back as a reply that does not: an empty reply.
  Bytes reply{1};
  // A request of kPayloadCapacity bytes fits, but its echo is 4 bytes longer. The host posts that
  // echo empty, and Call still reports Ok.
  ASSERT_EQ(client.Call(0, Bytes(kPayloadCapacity, 0x42), reply, 10000), companion::CallStatus::Ok);
  EXPECT_TRUE(reply.empty());
  // A request over capacity and a channel past the count both give Failed.
  EXPECT_EQ(client.Call(0, Bytes(kPayloadCapacity + 1, 0), reply, 10000),
            companion::CallStatus::Failed);
  EXPECT_EQ(client.Call(client.ChannelCount(), Bytes{1}, reply, 10000),
            companion::CallStatus::Failed);
  EXPECT_EQ(client.StaleReplies(), 0u);
  KillAndReap(host);
}

// Open fails while no window exists, while the first slot lacks the magic, and while the header
// claims 2 channels in a window of a single slot. After a failed Open, ChannelCount is 0.
TEST(IpcTest, TheCompanionStandInRefusesAMissingOrForeignWindow) {
  TestSession session;
  companion::ChannelClient client;
  EXPECT_FALSE(client.Open(session.id()));  // no window yet

  platform::SharedMemory foreign;
  ASSERT_TRUE(platform::OpenOrCreateSharedMemory(names::Window(session.id()), kSlotSize, foreign));
  EXPECT_FALSE(client.Open(session.id()));  // no "QVTM" header
  std::memcpy(foreign.view, "QVTM", 4);
  StoreSlotField(foreign.view, offsetof(SlotHeader, version), 1);
  StoreSlotField(foreign.view, offsetof(SlotHeader, channelCount), 2);  // claims more than it holds
  EXPECT_FALSE(client.Open(session.id()));
  EXPECT_EQ(client.ChannelCount(), 0u);
  platform::CloseSharedMemory(foreign);
}

// A call that gave up leaves its channel busy: the next call first waits for the late reply
// (recognised by its sequence number) before it reuses the payload area.
TEST(IpcTest, TheCompanionStandInWaitsOutALateReply) {
  TestSession session;
  ASSERT_TRUE(Create(session.id()));
  companion::ChannelClient client;
  ASSERT_TRUE(client.Open(session.id()));
  Bytes reply;
  // No host is running, so a zero timeout ends the call while 'a' awaits its reply.
  EXPECT_EQ(client.Call(0, Bytes{'a'}, reply, 0), companion::CallStatus::TimedOut);
  EXPECT_EQ(client.Call(0, Bytes{'b'}, reply, 0), companion::CallStatus::TimedOut);  // still busy

  const pid_t host = StartEchoHost(1);
  // The host echoes 'a' first. The reply that comes back is 'c''s, which shows the late reply was
  // recognised and 'b' was never sent.
  ASSERT_EQ(client.Call(0, Bytes{'c'}, reply, 10000), companion::CallStatus::Ok);
  EXPECT_EQ(reply, (Bytes{0, 0, 0, 0, 'c'}));
  EXPECT_EQ(client.StaleReplies(), 0u);
  KillAndReap(host);
}

// Every channel busy from its own thread against several host workers: every call gets its
// own reply, on its own channel, exactly once.
TEST(IpcTest, StressManyRoundTripsOnEveryChannelLoseAndMisrouteNothing) {
  TestSession session;
  ASSERT_TRUE(Create(session.id()));
  const uint32_t channels = ChannelCount();
  // max(channels - 1, 1) workers, so at times more channels wait than there are host threads.
  const pid_t host = StartEchoHost(std::max<uint32_t>(channels - 1, 1));

  companion::ChannelClient client;
  ASSERT_TRUE(client.Open(session.id()));
  constexpr uint32_t kRoundTrips = 10000;
  std::atomic<uint32_t> ok{0};
  std::atomic<uint32_t> lost{0};
  std::atomic<uint32_t> wrong{0};
  std::vector<std::thread> callers;
  for (uint32_t channel = 0; channel < channels; ++channel) {
    callers.emplace_back([&, channel] {
      Bytes request;
      Bytes reply;
      for (uint32_t i = 0; i < kRoundTrips; ++i) {
        // A distinct request each time: channel, counter, then a length that varies.
        const size_t length = 8 + (i * 131 + channel * 17) % 3000 + (i % 97 == 0 ? 200000 : 0);
        // The length mixes sizes. For example, i = 1 on channel 2 gives 8 + (131 + 34) % 3000 =
        // 173 bytes, and i = 0 on channel 0 gives 200008. The first 8 bytes then hold the channel
        // and i.
        request.assign(length, static_cast<uint8_t>(i * 7 + channel));
        std::memcpy(request.data(), &channel, 4);
        std::memcpy(request.data() + 4, &i, 4);
        if (client.Call(channel, request, reply, 10000) != companion::CallStatus::Ok) {
          lost.fetch_add(1);
          continue;
        }
        uint32_t replyChannel = 0xFFFFFFFFu;
        // A reply shorter than the prefix keeps 0xFFFFFFFF and counts as wrong.
        if (reply.size() >= 4) std::memcpy(&replyChannel, reply.data(), 4);
        if (replyChannel != channel || reply.size() != length + 4 ||
            !std::equal(request.begin(), request.end(), reply.begin() + 4)) {
          wrong.fetch_add(1);
          continue;
        }
        ok.fetch_add(1);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  KillAndReap(host);
  // Every call must come back, correctly, so ok must reach channels * 10000.
  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(client.StaleReplies(), 0u) << "replies delivered twice or to the wrong request";
  EXPECT_EQ(ok.load(), channels * kRoundTrips);
}

}  // namespace
}  // namespace qvt::host::ipc
