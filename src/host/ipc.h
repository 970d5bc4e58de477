#pragma once
// The channel window: the shared-memory transport between the host and the companion inside
// the game client.
//
// One named mapping holds one slot per channel; each slot is a 64-byte header followed by a
// payload area that carries the request and then, over it, the reply. Each channel has a
// request event (signalled by the companion) and a response event (signalled by the host),
// both auto-reset. A channel carries one request at a time.
//
// The layout and the names below are a wire format shared with the companion; everything
// in this header apart from the functions declared at the end can be used without linking
// the host.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace qvt::host::ipc {

static_assert(std::endian::native == std::endian::little,
              "the window's integers are little-endian and read in place");

inline constexpr uint32_t kSlotHeaderSize = 64;
inline constexpr uint32_t kPayloadCapacity = 0xC0000;                      // 786,432 bytes
inline constexpr uint32_t kSlotSize = kSlotHeaderSize + kPayloadCapacity;  // 786,496 bytes
inline constexpr uint32_t kMaxChannels = 16;
inline constexpr uint32_t kSlotVersion = 1;
inline constexpr char kSlotMagic[4] = {'Q', 'V', 'T', 'M'};

// The header at the start of every slot (integers little-endian).
struct SlotHeader {
  char magic[4];           // "QVTM", written by the host at creation
  uint32_t version;        // 1, written by the host at creation
  uint32_t requestSeq;     // companion: number of the request in the payload
  uint32_t replySeq;       // host: the requestSeq the reply in the payload answers
  uint32_t requestLength;  // companion: request byte count
  uint32_t replyLength;    // host: reply byte count
  uint32_t channelCount;   // host, at creation: channels in the window
  uint8_t reserved[36];    // zero
};
static_assert(sizeof(SlotHeader) == kSlotHeaderSize);
static_assert(offsetof(SlotHeader, requestSeq) == 8 && offsetof(SlotHeader, replySeq) == 12 &&
              offsetof(SlotHeader, requestLength) == 16 &&
              offsetof(SlotHeader, replyLength) == 20 && offsetof(SlotHeader, channelCount) == 24 &&
              offsetof(SlotHeader, reserved) == 28);

// A 32-bit header field read or written in place (the window is not aligned for a struct
// overlay across processes, so fields travel by memcpy).
inline uint32_t LoadSlotField(const uint8_t* header, size_t offset) {
  uint32_t value;
  std::memcpy(&value, header + offset, sizeof value);
  return value;
}
inline void StoreSlotField(uint8_t* header, size_t offset, uint32_t value) {
  std::memcpy(header + offset, &value, sizeof value);
}

// Byte offsets of a slot and of its payload from the start of the window.
inline constexpr uint64_t SlotOffset(uint32_t channel) {
  return static_cast<uint64_t>(channel) * kSlotSize;
}
inline constexpr uint64_t PayloadOffset(uint32_t channel) {
  return SlotOffset(channel) + kSlotHeaderSize;
}

// Session kernel-object names, formatted into a 64-byte buffer as the companion does.
namespace names {
inline std::string Window(uint32_t session) {
  char name[64];
  std::snprintf(name, sizeof name, "Local\\QuorvantisShm_%u", session);
  return name;
}
inline std::string RequestEvent(uint32_t session, uint32_t channel) {
  char name[64];
  std::snprintf(name, sizeof name, "Local\\QuorvantisReq_%u_%u", session, channel);
  return name;
}
inline std::string ResponseEvent(uint32_t session, uint32_t channel) {
  char name[64];
  std::snprintf(name, sizeof name, "Local\\QuorvantisResp_%u_%u", session, channel);
  return name;
}
inline std::string Blob(uint32_t session, uint32_t handle) {
  char name[64];
  std::snprintf(name, sizeof name, "Local\\QuorvantisBlob_%u_%u", session, handle);
  return name;
}
// What every blob section name of the session begins with.
inline std::string BlobPrefix(uint32_t session) {
  char name[64];
  std::snprintf(name, sizeof name, "Local\\QuorvantisBlob_%u_", session);
  return name;
}
inline std::string Singleton(uint32_t session) {
  char name[64];
  std::snprintf(name, sizeof name, "Local\\QuorvantisHostSingleton_%u", session);
  return name;
}
}  // namespace names

// Channels for a machine with `processors` processors (0: unknown): 4 when unknown,
// otherwise the processor count clamped to 2..16.
uint32_t ChannelCountFor(unsigned processors);

// Builds the window and the events of the session (not 0). An existing window or event of
// the session (left by an earlier host of it) is reused, with every event cleared. False on
// any failure, without a log line; the platform's last error code tells why.
bool Create(uint32_t sessionPid);

uint32_t ChannelCount();
uint32_t SessionPid();

// Blocks until some channel has a request and copies it out. A request length beyond the
// payload area reads as an empty request. False only after 100 failed waits in a row, 10 ms
// apart (the first and the last are logged).
bool WaitAnyRequest(uint32_t& channel, uint32_t& requestSeq, std::vector<uint8_t>& request);

// A worker that WaitAnyRequest handed a request stays counted among the pollers of the
// request events, so that it costs them nothing when it is back within a short request;
// before a request that may take long (one that reads files or copies large blocks) it calls
// this, and another worker gets the requests that arrive meanwhile. Safe at any time.
void StopPolling();

// Writes the reply into the channel's payload, then its length, then the sequence it
// answers, and signals the channel's response event. A reply longer than the payload area
// is posted as an empty one. False for a channel outside the window (nothing is written),
// for an empty posted reply, and when the signal could not be given.
bool PostResponse(uint32_t channel, uint32_t requestSeq, std::span<const uint8_t> reply);

// The channel's payload area, for a reply written there in place (empty for a channel outside
// the window). The request in it has been copied out by WaitAnyRequest.
std::span<uint8_t> ReplyArea(uint32_t channel);

// PostResponse for a reply of `length` bytes already written at the start of the channel's
// payload area: the same header updates, sequence echo and signal, without the copy.
bool PostWrittenResponse(uint32_t channel, uint32_t requestSeq, size_t length);

// Removes the names of the session's window and events (the session has ended, or the host
// leaves in order); what is mapped stays valid.
void RemoveNames();
// The same for a given session, whether or not this process created its window.
void RemoveNamesOf(uint32_t session);

// The wait WaitAnyRequest repeats: the index of a channel whose request event it consumed,
// or another value for a failed wait, with the platform's error code in `error`. Tests put
// their own wait and pause in place; null arguments restore the real ones.
using RequestWaitFn = uint32_t (*)(uint32_t channelCount, uint32_t& error);
using PauseFn = void (*)(uint32_t milliseconds);
void SetRequestWaitForTesting(RequestWaitFn wait, PauseFn pause);

}  // namespace qvt::host::ipc
