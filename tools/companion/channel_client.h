#pragma once
// The client end of a session's channels, as the companion inside the game client works it:
// the window and the events are opened by name, a request is written into its channel's
// slot and the request event signalled, and the reply is taken after the response event.
//
// Request and reply bytes are opaque here; the message protocol sits on top.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/events.h"
#include "platform/shared_memory.h"

namespace qvt::companion {

enum class CallStatus {
  Ok,        // the reply to this very request arrived
  TimedOut,  // no reply in time; the channel stays busy until that reply arrives
  Failed,    // not sent (bad channel, request too long) or a malformed reply
};

class ChannelClient {
 public:
  ChannelClient() = default;
  ~ChannelClient();
  ChannelClient(const ChannelClient&) = delete;
  ChannelClient& operator=(const ChannelClient&) = delete;

  // Opens the window and the events of a session. False when any of them is missing or the
  // window's headers do not describe a window of its size.
  bool Open(uint32_t session);
  void Close();

  uint32_t ChannelCount() const { return channelCount_; }

  // Sends `request` on `channel` and waits up to `timeoutMs` for its reply. Calls on
  // different channels may run at once from different threads; one channel takes one call
  // at a time. Replies to earlier, timed-out requests of the channel are skipped (and
  // counted) while the call waits.
  CallStatus Call(uint32_t channel, std::span<const uint8_t> request, std::vector<uint8_t>& reply,
                  uint32_t timeoutMs);

  // Replies that arrived for a request other than the one being waited for.
  uint64_t StaleReplies() const { return staleReplies_.load(); }

 private:
  // Waits until the response event shows the reply to `seq`, until `deadlineMs` at most.
  CallStatus AwaitReply(uint32_t channel, uint32_t seq, uint64_t deadlineMs);

  platform::SharedMemory window_;
  uint32_t channelCount_ = 0;
  std::vector<platform::Event> requestEvents_;
  std::vector<platform::Event> responseEvents_;
  // Per channel: the sequence of a request whose reply is still due (0: none).
  std::vector<uint32_t> pendingSeq_;
  std::atomic<uint32_t> nextSeq_{1};
  std::atomic<uint64_t> staleReplies_{0};
};

}  // namespace qvt::companion
