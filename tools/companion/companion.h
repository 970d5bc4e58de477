#pragma once
// The request layer of the companion stand-in: open, read, close and exists requests as
// FlexBuffers vectors over a ChannelClient, their replies decoded and checked, and whole
// files fetched the way the companion inside the game client gets them (inline in the open
// reply, or from a blob section by mapping it or by read requests, then closed).
//
//   qvt::companion::Companion link;
//   if (link.Connect(session)) {
//     const auto file = link.Fetch(0, "World\\Demo\\Notes.txt", qvt::companion::FetchVia::Map);
//     if (file.ok && file.found) use(file.bytes);
//   }
//
// Calls on different channels may run at once from different threads; one channel takes
// one call at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "companion/channel_client.h"

namespace qvt::companion {

inline constexpr uint32_t kOpcodeOpen = 4;
inline constexpr uint32_t kOpcodeRead = 5;
inline constexpr uint32_t kOpcodeClose = 6;
inline constexpr uint32_t kOpcodeExists = 7;

inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusMiss = 1;
inline constexpr uint32_t kStatusBad = 2;

// The most bytes one read request asks for (the host answers no more).
inline constexpr uint32_t kReadChunk = 524288;

// One decoded reply: its unsigned elements in order and its blob element, if any.
struct Reply {
  bool ok = false;     // a reply of the expected shape to this very request arrived
  std::string error;   // why not, when !ok
  std::vector<uint64_t> numbers;
  bool hasBlob = false;
  std::vector<uint8_t> blob;

  uint64_t Status() const { return numbers.empty() ? UINT64_MAX : numbers[0]; }
};

enum class FetchVia { Map, Read };

// A whole file as the companion ends up with it.
struct Fetched {
  bool ok = false;        // the exchange went as the protocol says (a miss included)
  std::string error;      // why not, when !ok
  bool found = false;     // the host produced the file
  uint32_t handle = 0;    // its blob section, 0 when it came inline
  std::vector<uint8_t> bytes;
};

class Companion {
 public:
  // Time-out of one request, in milliseconds.
  explicit Companion(uint32_t timeoutMs = 10000) : timeoutMs_(timeoutMs) {}

  // Opens the session's channel window and events.
  bool Connect(uint32_t session);
  void Disconnect();

  uint32_t Session() const { return session_; }
  uint32_t ChannelCount() const { return link_.ChannelCount(); }
  // Replies that arrived for another request than the one waited for.
  uint64_t StaleReplies() const { return link_.StaleReplies(); }

  // The single requests. Each checks the reply's shape: open [0, 0, size, blob of size],
  // [0, handle, size] or [1, 0, 0]; read [status, blob]; close [0]; exists [0] or [1]. A bad
  // request reply [2] is well-formed for every kind.
  Reply Open(uint32_t channel, std::string_view path);
  Reply Read(uint32_t channel, uint32_t handle, uint32_t offset, uint32_t length);
  Reply Close(uint32_t channel, uint32_t handle);
  Reply Exists(uint32_t channel, std::string_view path);

  // Sends any request bytes and decodes the reply without checking its shape.
  Reply Exchange(uint32_t channel, const std::vector<uint8_t>& request);

  // Opens the file and takes its bytes: inline, or from its blob section by `via`; a
  // section is closed afterwards, also when taking its bytes failed.
  Fetched Fetch(uint32_t channel, std::string_view path, FetchVia via);

  // The bytes of a live section by mapping it read-only, or by read requests.
  bool ReadSectionByMap(uint32_t handle, uint32_t size, std::vector<uint8_t>& out,
                        std::string& error) const;
  bool ReadSectionByRequests(uint32_t channel, uint32_t handle, uint32_t size,
                             std::vector<uint8_t>& out, std::string& error);

 private:
  ChannelClient link_;
  uint32_t session_ = 0;
  uint32_t timeoutMs_;
};

// Request buffers, as the companion builds them.
std::vector<uint8_t> PathRequest(uint32_t opcode, std::string_view path);
std::vector<uint8_t> NumberRequest(std::vector<uint64_t> elements);

// Decodes reply bytes (verified first: they come from another process).
Reply DecodeReply(const std::vector<uint8_t>& bytes);

}  // namespace qvt::companion
