#include "host/protocol.h"

#include <flatbuffers/flexbuffers.h>

#include <cmath>
#include <cstring>

namespace qvt::host::protocol {
namespace {

// Like flexbuffers' AsUInt64, but a floating-point value outside the 64-bit range (or NaN)
// converts to 0 instead of being cast with undefined behaviour.
uint64_t ToUnsigned(const flexbuffers::Reference& ref) {
  if (ref.IsFloat()) {
    const double value = ref.AsDouble();
    if (std::isnan(value)) return 0;
    if (value >= 0.0 && value < 18446744073709551616.0) return static_cast<uint64_t>(value);
    if (value < 0.0 && value > -9223372036854775808.0) {
      return static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    return 0;
  }
  return ref.AsUInt64();
}

// Element 1 as a path: a string's bytes (its stored length) or a key's bytes up to its NUL.
// The library's verifier does not check that a key's NUL lies inside the buffer, so that is
// checked here before the key is read.
std::string PathElement(const flexbuffers::Vector& vec, std::span<const uint8_t> bytes) {
  if (vec.size() < 2) return {};
  const flexbuffers::Reference ref = vec[1];
  if (ref.IsString()) {
    const flexbuffers::String s = ref.AsString();
    return std::string(s.c_str(), s.size());
  }
  if (ref.IsKey()) {
    const char* key = ref.AsKey();
    const auto* start = reinterpret_cast<const uint8_t*>(key);
    const uint8_t* end = bytes.data() + bytes.size();
    if (start < bytes.data() || start >= end) return {};
    const void* nul = std::memchr(start, 0, static_cast<size_t>(end - start));
    if (nul == nullptr) return {};
    return std::string(key, static_cast<size_t>(static_cast<const uint8_t*>(nul) - start));
  }
  return {};
}

std::vector<uint8_t> Finish(flexbuffers::Builder& fbb) {
  fbb.Finish();
  return fbb.GetBuffer();
}

}  // namespace

Request DecodeRequest(std::span<const uint8_t> bytes) {
  Request request;
  if (bytes.empty()) return request;
  // The reuse tracker marks what was verified, so a request whose vectors point at one large
  // vector many times costs one pass over it instead of one per reference (minutes of CPU
  // for a crafted 200 KB request otherwise). It lets reference cycles pass verification;
  // that is harmless here because only the root vector and its direct elements are read.
  std::vector<uint8_t> verified;
  if (!flexbuffers::VerifyBuffer(bytes.data(), bytes.size(), &verified)) return request;
  const flexbuffers::Reference root = flexbuffers::GetRoot(bytes.data(), bytes.size());
  // Only untyped vectors and maps (read as the vector of their values) carry requests.
  const flexbuffers::Vector vec =
      root.IsVector() ? root.AsVector() : flexbuffers::Vector::EmptyVector();
  const uint64_t opcode = vec.size() > 0 ? ToUnsigned(vec[0]) : 0;
  const auto low = static_cast<uint32_t>(opcode);
  if (low < static_cast<uint32_t>(Opcode::Open) || low > static_cast<uint32_t>(Opcode::Exists)) {
    return request;
  }
  request.bad = false;
  request.opcode = static_cast<Opcode>(low);
  if (request.opcode == Opcode::Open || request.opcode == Opcode::Exists) {
    request.path = PathElement(vec, bytes);
  } else {
    for (size_t i = 0; i < 3; ++i) {
      request.numbers[i] = vec.size() > i + 1 ? static_cast<uint32_t>(ToUnsigned(vec[i + 1])) : 0;
    }
  }
  return request;
}

std::vector<uint8_t> StatusReply(ReplyStatus status) {
  flexbuffers::Builder fbb(kReplyBuilderInitialSize);
  fbb.Vector([&] { fbb.UInt(static_cast<uint64_t>(status)); });
  return Finish(fbb);
}

std::vector<uint8_t> BadReply() { return StatusReply(ReplyStatus::Bad); }

std::vector<uint8_t> MissOpenReply() {
  flexbuffers::Builder fbb(kReplyBuilderInitialSize);
  fbb.Vector([&] {
    fbb.UInt(static_cast<uint64_t>(ReplyStatus::Miss));
    fbb.UInt(0);
    fbb.UInt(0);
  });
  return Finish(fbb);
}

std::vector<uint8_t> InlineOpenReply(std::span<const uint8_t> file) {
  flexbuffers::Builder fbb(kReplyBuilderInitialSize);
  fbb.Vector([&] {
    fbb.UInt(static_cast<uint64_t>(ReplyStatus::Ok));
    fbb.UInt(0);
    fbb.UInt(static_cast<uint32_t>(file.size()));
    fbb.Blob(file.data(), file.size());
  });
  return Finish(fbb);
}

std::vector<uint8_t> SectionOpenReply(uint32_t handle, uint32_t size) {
  flexbuffers::Builder fbb(kReplyBuilderInitialSize);
  fbb.Vector([&] {
    fbb.UInt(static_cast<uint64_t>(ReplyStatus::Ok));
    fbb.UInt(handle);
    fbb.UInt(size);
  });
  return Finish(fbb);
}

std::vector<uint8_t> ReadReply(ReplyStatus status, std::span<const uint8_t> bytes) {
  flexbuffers::Builder fbb(kReplyBuilderInitialSize);
  fbb.Vector([&] {
    fbb.UInt(static_cast<uint64_t>(status));
    fbb.Blob(bytes.data(), bytes.size());
  });
  return Finish(fbb);
}

}  // namespace qvt::host::protocol
