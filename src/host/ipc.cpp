#include "host/ipc.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/shared_memory.h"
#include "platform/threads.h"

namespace qvt::host::ipc {
namespace {

constexpr uint32_t kFailedWaitLimit = 100;
constexpr uint32_t kFailedWaitPauseMs = 10;

// Written by Create before any worker starts, only read afterwards.
uint32_t g_sessionPid = 0;
uint32_t g_channelCount = 0;
platform::SharedMemory g_shm;
uint8_t* g_base = nullptr;
platform::Event g_reqEv[kMaxChannels];
platform::Event g_respEv[kMaxChannels];

RequestWaitFn g_requestWait = nullptr;
PauseFn g_pause = nullptr;

// Workers that poll the request events at once: one takes a request while another goes on
// polling, so that the next request on any channel finds a poller without a wake; more only
// add cores that fight over the same words.
constexpr uint32_t kPollingWorkers = 2;

platform::SpinGate& RequestGate() {
  static auto* gate = new platform::SpinGate(kPollingWorkers);
  return *gate;
}

// The calling worker's poll of the request events, kept across short requests.
thread_local platform::PollState t_poll;

uint32_t WaitOnRequestEvents(uint32_t channelCount, uint32_t& error) {
  const uint32_t rc =
      platform::WaitAnyEvent(g_reqEv, channelCount, platform::kInfinite, &RequestGate(), &t_poll);
  error = rc < channelCount ? 0 : platform::LastErrorCode();
  return rc;
}

uint8_t* SlotHeaderAt(uint32_t channel) { return g_base + SlotOffset(channel); }

// Stamps every slot's header; the payload areas are left alone (a new window is zero).
void WriteSlotHeaders(uint32_t channelCount) {
  for (uint32_t i = 0; i < channelCount; ++i) {
    uint8_t* header = SlotHeaderAt(i);
    std::memset(header + offsetof(SlotHeader, requestSeq), 0,
                kSlotHeaderSize - offsetof(SlotHeader, requestSeq));
    std::memcpy(header + offsetof(SlotHeader, magic), kSlotMagic, sizeof kSlotMagic);
    StoreSlotField(header, offsetof(SlotHeader, version), kSlotVersion);
    StoreSlotField(header, offsetof(SlotHeader, channelCount), channelCount);
  }
}

}  // namespace

uint32_t ChannelCountFor(unsigned processors) {
  if (processors == 0) return 4;
  return static_cast<uint32_t>(std::clamp<unsigned>(processors, 2, kMaxChannels));
}

bool Create(uint32_t sessionPid) {
  if (sessionPid == 0) return false;
  g_sessionPid = sessionPid;
  const unsigned processors = std::thread::hardware_concurrency();
  const uint32_t channelCount = ChannelCountFor(processors);
  const size_t windowSize = static_cast<size_t>(channelCount) * kSlotSize;

  platform::SharedMemory shm;
  if (!platform::OpenOrCreateSharedMemory(names::Window(sessionPid), windowSize, shm)) {
    return false;
  }
  // A window left by an earlier host must hold every slot; stamping headers past the end
  // of a shorter view would write outside it.
  if (shm.size < windowSize) {
    platform::CloseSharedMemory(shm);
    return false;
  }
  g_shm = shm;
  g_base = shm.view;
  g_channelCount = channelCount;
  WriteSlotHeaders(channelCount);

  for (uint32_t i = 0; i < channelCount; ++i) {
    if (!platform::OpenOrCreateEvent(names::RequestEvent(sessionPid, i), g_reqEv[i])) return false;
    if (!platform::OpenOrCreateEvent(names::ResponseEvent(sessionPid, i), g_respEv[i]))
      return false;
    // Events left by an earlier host that died may still be signalled: a request this host
    // was never sent (the headers above no longer describe it), a reply nobody asked for.
    platform::ResetEvent(g_reqEv[i]);
    platform::ResetEvent(g_respEv[i]);
  }
  core::log::Printf(
      "host: ipc window sized for %u channel(s) (sessionPid=%u, hardware_concurrency=%u)",
      channelCount, sessionPid, processors);
  return true;
}

uint32_t ChannelCount() { return g_channelCount; }

uint32_t SessionPid() { return g_sessionPid; }

bool WaitAnyRequest(uint32_t& channel, uint32_t& requestSeq, std::vector<uint8_t>& request) {
  const RequestWaitFn wait = g_requestWait != nullptr ? g_requestWait : WaitOnRequestEvents;
  const PauseFn pause = g_pause != nullptr ? g_pause : platform::SleepMilliseconds;
  for (uint32_t failures = 1;; ++failures) {
    uint32_t error = 0;
    const uint32_t rc = wait(g_channelCount, error);
    if (rc < g_channelCount) {
      const uint8_t* header = SlotHeaderAt(rc);
      channel = rc;
      requestSeq = LoadSlotField(header, offsetof(SlotHeader, requestSeq));
      uint32_t length = LoadSlotField(header, offsetof(SlotHeader, requestLength));
      if (length > kPayloadCapacity) length = 0;
      request.assign(header + kSlotHeaderSize, header + kSlotHeaderSize + length);
      return true;
    }
    if (failures == 1 || failures == kFailedWaitLimit) {
      core::log::Warnf("host: WaitAnyRequest unexpected rc=%lu win32=%lu (failure %u)",
                       static_cast<unsigned long>(rc), static_cast<unsigned long>(error), failures);
    }
    if (failures == kFailedWaitLimit) {
      StopPolling();
      return false;
    }
    pause(kFailedWaitPauseMs);
  }
}

bool PostResponse(uint32_t channel, uint32_t requestSeq, std::span<const uint8_t> reply) {
  if (channel >= g_channelCount) return false;
  if (!reply.empty() && reply.size() <= kPayloadCapacity) {
    std::memcpy(SlotHeaderAt(channel) + kSlotHeaderSize, reply.data(), reply.size());
  }
  return PostWrittenResponse(channel, requestSeq, reply.size());
}

std::span<uint8_t> ReplyArea(uint32_t channel) {
  if (channel >= g_channelCount) return {};
  return {SlotHeaderAt(channel) + kSlotHeaderSize, kPayloadCapacity};
}

bool PostWrittenResponse(uint32_t channel, uint32_t requestSeq, size_t length) {
  if (channel >= g_channelCount) return false;
  const uint32_t posted = length > kPayloadCapacity ? 0 : static_cast<uint32_t>(length);
  uint8_t* header = SlotHeaderAt(channel);
  // The companion reads the length and the sequence after the event; the event's release
  // orders the reply and both fields before it.
  StoreSlotField(header, offsetof(SlotHeader, replyLength), posted);
  StoreSlotField(header, offsetof(SlotHeader, replySeq), requestSeq);
  const bool signalled = platform::SetEvent(g_respEv[channel]);
  return signalled && posted != 0;
}

void StopPolling() { platform::LeavePoll(g_reqEv, g_channelCount, &RequestGate(), t_poll); }

void RemoveNames() { RemoveNamesOf(g_sessionPid); }

void RemoveNamesOf(uint32_t session) {
  if (session == 0) return;
  platform::UnlinkSharedName(names::Window(session));
  // Every possible channel: a Create that stopped half-way may have made some of them.
  for (uint32_t i = 0; i < kMaxChannels; ++i) {
    platform::UnlinkSharedName(names::RequestEvent(session, i));
    platform::UnlinkSharedName(names::ResponseEvent(session, i));
  }
}

void SetRequestWaitForTesting(RequestWaitFn wait, PauseFn pause) {
  g_requestWait = wait;
  g_pause = pause;
}

}  // namespace qvt::host::ipc
