/*
 * Builds FlexBuffers requests, sends them on a ChannelClient through Exchange, decodes each reply
 * into a Reply of unsigned numbers ending in at most one blob, and rejects replies whose shape
 * does not fit the operation that asked. Fetch combines these: it opens a path, then takes the
 * bytes carried in the open reply when the handle is 0, or else maps the host's named blob section
 * or pulls it with read requests, and closes the handle afterwards. Connect must come first, since
 * session_ names the blob sections.
 */
#include "companion/companion.h"

#include <flatbuffers/flexbuffers.h>

#include <algorithm>

#include "host/ipc.h"
#include "platform/shared_memory.h"

namespace qvt::companion {
namespace {

// Exact match on the numbers with no blob: {kStatusOk} matches only a reply holding that single
// number.
bool Is(const Reply& reply, std::initializer_list<uint64_t> numbers) {
  return !reply.hasBlob && std::equal(reply.numbers.begin(), reply.numbers.end(),
                                      numbers.begin(), numbers.end());
}

// Marks a decoded reply as failed unless it has a shape `shapeOk` accepts.
Reply Checked(Reply reply, bool (*shapeOk)(const Reply&), const char* kind) {
  // Transport and decode failures keep their own error; only a decoded reply of the wrong shape is
  // marked "unexpected".
  if (reply.ok && !shapeOk(reply)) {
    reply.ok = false;
    reply.error = std::string("unexpected ") + kind + " reply";
  }
  return reply;
}

bool OpenShapeOk(const Reply& r) {
  // Open answers are a miss with two zeros, a bare bad status, or ok with a handle and size that
  // each fit 32 bits.
  if (Is(r, {kStatusMiss, 0, 0}) || Is(r, {kStatusBad})) return true;
  if (r.numbers.size() != 3 || r.numbers[0] != kStatusOk || r.numbers[1] > UINT32_MAX ||
      r.numbers[2] > UINT32_MAX) {
    return false;
  }
  // Handle 0 is never issued: it marks a file carried in the reply itself.
  if (r.numbers[1] == 0) return r.hasBlob && r.blob.size() == r.numbers[2];
  // A nonzero handle names a section, so the open reply itself must carry no bytes.
  return !r.hasBlob;
}

bool ReadShapeOk(const Reply& r) {
  if (Is(r, {kStatusBad})) return true;
  if (r.numbers.size() != 1 || !r.hasBlob) return false;
  // A read answers with one status and a blob; a bad status is accepted with a blob only when that
  // blob is empty.
  return r.numbers[0] == kStatusOk || (r.numbers[0] == kStatusBad && r.blob.empty());
}

bool CloseShapeOk(const Reply& r) { return Is(r, {kStatusOk}) || Is(r, {kStatusBad}); }

bool ExistsShapeOk(const Reply& r) {
  return Is(r, {kStatusOk}) || Is(r, {kStatusMiss}) || Is(r, {kStatusBad});
}

// Every status other than TimedOut reads as a failed call.
const char* CallFailure(CallStatus status) {
  return status == CallStatus::TimedOut ? "no reply in time" : "the channel call failed";
}

}  // namespace

// A two-element vector: the opcode, then the path as a string.
std::vector<uint8_t> PathRequest(uint32_t opcode, std::string_view path) {
  flexbuffers::Builder fbb;
  fbb.Vector([&] {
    fbb.UInt(opcode);
    fbb.String(path.data(), path.size());
  });
  fbb.Finish();
  return fbb.GetBuffer();
}

// A vector of unsigned numbers, such as opcode, handle, offset and length for a read.
std::vector<uint8_t> NumberRequest(std::vector<uint64_t> elements) {
  flexbuffers::Builder fbb;
  fbb.Vector([&] {
    for (const uint64_t element : elements) fbb.UInt(element);
  });
  fbb.Finish();
  return fbb.GetBuffer();
}

Reply DecodeReply(const std::vector<uint8_t>& bytes) {
  Reply reply;
  // The tracker verifies a shared vector once however often it is referenced.
  std::vector<uint8_t> verified;
  // Verification runs before any element is touched; an empty buffer is rejected at once.
  if (bytes.empty() || !flexbuffers::VerifyBuffer(bytes.data(), bytes.size(), &verified)) {
    reply.error = "reply is not a FlexBuffers buffer";
    return reply;
  }
  const flexbuffers::Reference root = flexbuffers::GetRoot(bytes.data(), bytes.size());
  if (root.GetType() != flexbuffers::FBT_VECTOR) {
    reply.error = "reply is not an untyped vector";
    return reply;
  }
  const flexbuffers::Vector elements = root.AsVector();
  for (size_t i = 0; i < elements.size(); ++i) {
    const flexbuffers::Reference element = elements[i];
    // A blob must be the last element: [ok, blob] decodes, [ok, blob, 5] does not.
    if (reply.hasBlob) {
      reply.error = "reply has elements after its blob";
      return reply;
    }
    if (element.IsUInt()) {
      reply.numbers.push_back(element.AsUInt64());
    } else if (element.IsBlob()) {
      const flexbuffers::Blob blob = element.AsBlob();
      reply.hasBlob = true;
      reply.blob.assign(blob.data(), blob.data() + blob.size());
    } else {
      reply.error = "reply element " + std::to_string(i) + " is neither unsigned nor a blob";
      return reply;
    }
  }
  // A reply needs at least one number to stand as its status.
  if (reply.numbers.empty()) {
    reply.error = "reply has no status";
    return reply;
  }
  reply.ok = true;
  return reply;
}

bool Companion::Connect(uint32_t session) {
  // The session is kept even when opening fails.
  session_ = session;
  return link_.Open(session);
}

void Companion::Disconnect() {
  link_.Close();
  session_ = 0;
}

Reply Companion::Exchange(uint32_t channel, const std::vector<uint8_t>& request) {
  std::vector<uint8_t> bytes;
  const CallStatus status = link_.Call(channel, request, bytes, timeoutMs_);
  if (status != CallStatus::Ok) {
    Reply reply;
    reply.error = CallFailure(status);
    return reply;
  }
  return DecodeReply(bytes);
}

Reply Companion::Open(uint32_t channel, std::string_view path) {
  return Checked(Exchange(channel, PathRequest(kOpcodeOpen, path)), &OpenShapeOk, "open");
}

Reply Companion::Read(uint32_t channel, uint32_t handle, uint32_t offset, uint32_t length) {
  return Checked(Exchange(channel, NumberRequest({kOpcodeRead, handle, offset, length})),
                 &ReadShapeOk, "read");
}

Reply Companion::Close(uint32_t channel, uint32_t handle) {
  return Checked(Exchange(channel, NumberRequest({kOpcodeClose, handle})), &CloseShapeOk, "close");
}

Reply Companion::Exists(uint32_t channel, std::string_view path) {
  return Checked(Exchange(channel, PathRequest(kOpcodeExists, path)), &ExistsShapeOk, "exists");
}

bool Companion::ReadSectionByMap(uint32_t handle, uint32_t size, std::vector<uint8_t>& out,
                                 std::string& error) const {
  platform::SharedMemory section;
  if (!platform::OpenSharedMemoryReadOnly(host::ipc::names::Blob(session_, handle), section)) {
    error = "blob section " + std::to_string(handle) + " cannot be opened";
    return false;
  }
  // A section larger than announced is cut to the announced size; a smaller one is an error.
  const bool whole = section.size >= size;
  if (whole) {
    out.assign(section.view, section.view + size);
  } else {
    error = "blob section holds " + std::to_string(section.size) + " bytes, the reply announced " +
            std::to_string(size);
  }
  // The mapping is released on both paths.
  platform::CloseSharedMemory(section);
  return whole;
}

bool Companion::ReadSectionByRequests(uint32_t channel, uint32_t handle, uint32_t size,
                                      std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  // The reservation is capped at one chunk, so an inflated size from the host does not allocate up
  // front.
  out.reserve(std::min(size, kReadChunk));  // the size is the host's word; grow as bytes come
  while (out.size() < size) {
    const auto offset = static_cast<uint32_t>(out.size());
    // Each request asks for a full chunk except the last, which asks for what remains; a short but
    // nonempty blob just moves the offset by what came.
    const uint32_t want = std::min(kReadChunk, size - offset);
    const Reply chunk = Read(channel, handle, offset, want);
    if (!chunk.ok) {
      error = chunk.error;
      return false;
    }
    if (chunk.Status() != kStatusOk) {
      error = "read at offset " + std::to_string(offset) + " answered status " +
              std::to_string(chunk.Status());
      return false;
    }
    // An empty blob would leave the offset where it was and loop forever, so it ends the fetch.
    if (chunk.blob.empty() || chunk.blob.size() > want) {
      error = "read at offset " + std::to_string(offset) + " returned " +
              std::to_string(chunk.blob.size()) + " bytes";
      return false;
    }
    out.insert(out.end(), chunk.blob.begin(), chunk.blob.end());
  }
  return true;
}

Fetched Companion::Fetch(uint32_t channel, std::string_view path, FetchVia via) {
  Fetched fetched;
  const Reply open = Open(channel, path);
  if (!open.ok) {
    fetched.error = open.error;
    return fetched;
  }
  // A miss is a successful fetch that found nothing.
  if (open.Status() == kStatusMiss) {
    fetched.ok = true;
    return fetched;
  }
  if (open.Status() == kStatusBad) {
    fetched.error = "open answered as a bad request";
    return fetched;
  }
  fetched.found = true;
  fetched.handle = static_cast<uint32_t>(open.numbers[1]);
  // Handle 0 means the bytes came in the open reply; there is no section and nothing to close.
  if (fetched.handle == 0) {
    fetched.bytes = open.blob;
    fetched.ok = true;
    return fetched;
  }
  const auto size = static_cast<uint32_t>(open.numbers[2]);
  const bool read = via == FetchVia::Map
                        ? ReadSectionByMap(fetched.handle, size, fetched.bytes, fetched.error)
                        : ReadSectionByRequests(channel, fetched.handle, size, fetched.bytes,
                                                fetched.error);
  // The handle is closed even when reading failed.
  const Reply closed = Close(channel, fetched.handle);
  if (read && !(closed.ok && closed.Status() == kStatusOk)) {
    // A read error is kept over a close error; a close error is reported only after a good read.
    fetched.error = closed.ok ? "close answered as a bad request" : closed.error;
  }
  fetched.ok = read && closed.ok && closed.Status() == kStatusOk;
  return fetched;
}

}  // namespace qvt::companion
