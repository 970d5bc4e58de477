/*
 * Works the client side of a session's channels: Open maps the named shared window, checks its
 * header and opens one request and one response event per channel, and Close undoes all of it and
 * runs first in Open and in the destructor. Call writes a request into its channel's slot, stamps
 * it with a fresh sequence number, signals the request event and lets AwaitReply wait until the
 * slot's reply sequence matches. A call that times out leaves its sequence in pendingSeq_, and the
 * next call on that channel first waits for that reply before the slot is written again.
 */
#include "companion/channel_client.h"

#include <cstring>
#include <limits>

#include "host/ipc.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace qvt::companion {
namespace {

namespace ipc = qvt::host::ipc;

constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

uint64_t NowMs() {
  // Ticks divided by ticks per millisecond.
  return platform::PerformanceCounter() / (platform::PerformanceFrequency() / 1000);
}

// The time left until `deadline` as a wait time-out.
uint32_t TimeoutUntil(uint64_t deadline) {
  if (deadline == kNoDeadline) return platform::kInfinite;
  const uint64_t now = NowMs();
  if (now >= deadline) return 0;
  const uint64_t left = deadline - now;
  // A finite wait at or beyond kInfinite is capped one below it, so a distant deadline never turns
  // into an endless wait.
  return left >= platform::kInfinite ? platform::kInfinite - 1 : static_cast<uint32_t>(left);
}

}  // namespace

ChannelClient::~ChannelClient() { Close(); }

bool ChannelClient::Open(uint32_t session) {
  Close();
  if (!platform::OpenSharedMemory(ipc::names::Window(session), window_)) return false;
  const uint8_t* first = window_.view;
  const uint32_t count = window_.size >= ipc::kSlotHeaderSize
                             ? ipc::LoadSlotField(first, offsetof(ipc::SlotHeader, channelCount))
                             : 0;
  // The channel count is read only once the header fits; with count 4 the window must hold at
  // least four slots.
  const bool headerOk = window_.size >= ipc::kSlotHeaderSize &&
                        std::memcmp(first, ipc::kSlotMagic, sizeof ipc::kSlotMagic) == 0 &&
                        ipc::LoadSlotField(first, offsetof(ipc::SlotHeader, version)) == ipc::kSlotVersion &&
                        count >= 1 && count <= ipc::kMaxChannels &&
                        static_cast<uint64_t>(count) * ipc::kSlotSize <= window_.size;
  if (!headerOk) {
    Close();
    return false;
  }
  // Sized before the events are opened, so Close can release whatever part was opened if one name
  // is missing.
  requestEvents_.assign(count, platform::Event{});
  responseEvents_.assign(count, platform::Event{});
  pendingSeq_.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    if (!platform::OpenEvent(ipc::names::RequestEvent(session, i), requestEvents_[i]) ||
        !platform::OpenEvent(ipc::names::ResponseEvent(session, i), responseEvents_[i])) {
      Close();
      return false;
    }
  }
  channelCount_ = count;
  // Numbering starts elsewhere in every process, so that a late reply an earlier companion
  // process left in a slot is not taken for the answer to one of this process's requests.
  nextSeq_.store(platform::CurrentProcessId() * 2654435761u ^
                 static_cast<uint32_t>(platform::PerformanceCounter()));
  return true;
}

void ChannelClient::Close() {
  for (platform::Event& event : requestEvents_) platform::CloseEvent(event);
  for (platform::Event& event : responseEvents_) platform::CloseEvent(event);
  requestEvents_.clear();
  responseEvents_.clear();
  pendingSeq_.clear();
  platform::CloseSharedMemory(window_);
  channelCount_ = 0;
}

CallStatus ChannelClient::Call(uint32_t channel, std::span<const uint8_t> request,
                               std::vector<uint8_t>& reply, uint32_t timeoutMs) {
  if (channel >= channelCount_ || request.size() > ipc::kPayloadCapacity) return CallStatus::Failed;
  // One deadline covers both the wait for an earlier reply and the wait for this one.
  const uint64_t deadline = timeoutMs == platform::kInfinite ? kNoDeadline : NowMs() + timeoutMs;

  // The host may still be writing the reply to a request that timed out; the payload is not
  // ours before that reply is in.
  if (pendingSeq_[channel] != 0) {
    // A still-missing earlier reply ends this call before the slot is touched, and the pending
    // sequence is kept.
    const CallStatus earlier = AwaitReply(channel, pendingSeq_[channel], deadline);
    if (earlier != CallStatus::Ok) return earlier;
    pendingSeq_[channel] = 0;
  }

  uint32_t seq = nextSeq_.fetch_add(1);
  // The counter wraps; a 0 is skipped so it is never confused with "nothing pending".
  if (seq == 0) seq = nextSeq_.fetch_add(1);  // 0 marks "nothing pending"
  uint8_t* header = window_.view + ipc::SlotOffset(channel);
  // Payload and length go in before the sequence, and the event is signalled last.
  if (!request.empty()) std::memcpy(header + ipc::kSlotHeaderSize, request.data(), request.size());
  ipc::StoreSlotField(header, offsetof(ipc::SlotHeader, requestLength),
             static_cast<uint32_t>(request.size()));
  ipc::StoreSlotField(header, offsetof(ipc::SlotHeader, requestSeq), seq);
  if (!platform::SetEvent(requestEvents_[channel])) return CallStatus::Failed;

  const CallStatus waited = AwaitReply(channel, seq, deadline);
  if (waited != CallStatus::Ok) {
    // Recorded so that the next call on this channel waits for this reply before writing the slot.
    pendingSeq_[channel] = seq;
    return waited;
  }
  const uint32_t length = ipc::LoadSlotField(header, offsetof(ipc::SlotHeader, replyLength));
  // A reply length over the slot's capacity is rejected before any byte is copied.
  if (length > ipc::kPayloadCapacity) return CallStatus::Failed;
  reply.assign(header + ipc::kSlotHeaderSize, header + ipc::kSlotHeaderSize + length);
  return CallStatus::Ok;
}

CallStatus ChannelClient::AwaitReply(uint32_t channel, uint32_t seq, uint64_t deadline) {
  const uint8_t* header = window_.view + ipc::SlotOffset(channel);
  for (;;) {
    switch (platform::WaitEvent(responseEvents_[channel], TimeoutUntil(deadline))) {
      case platform::WaitResult::Signalled:
        break;
      case platform::WaitResult::TimedOut:
        return CallStatus::TimedOut;
      case platform::WaitResult::Failed:
        return CallStatus::Failed;
    }
    if (ipc::LoadSlotField(header, offsetof(ipc::SlotHeader, replySeq)) == seq) return CallStatus::Ok;
    // A wake whose reply sequence differs is counted and the loop waits again with the time that
    // is left.
    staleReplies_.fetch_add(1);
  }
}

}  // namespace qvt::companion
