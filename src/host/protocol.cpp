#include "host/protocol.h"

#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "formats/byte_writer.h"

namespace qvt::host::protocol {
namespace {

// The verifier's tracker is as large as the request; one for a large request is not kept.
constexpr size_t kKeptTrackerBytes = 4096;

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

std::vector<uint8_t> BuildStatusReply(ReplyStatus status) {
  flexbuffers::Builder fbb(kReplyBuilderInitialSize);
  fbb.Vector([&] { fbb.UInt(static_cast<uint64_t>(status)); });
  return Finish(fbb);
}

// Status and miss replies never change: built once, copied out per request.
const std::array<std::vector<uint8_t>, 3>& StatusReplies() {
  static const auto* replies = new std::array<std::vector<uint8_t>, 3>{
      BuildStatusReply(ReplyStatus::Ok), BuildStatusReply(ReplyStatus::Miss),
      BuildStatusReply(ReplyStatus::Bad)};
  return *replies;
}

// Where the FlexBuffers builder puts each part of [UInt status, Blob of n bytes]: the blob
// (its length, then its bytes), the vector (its length, the status, the offset back to the
// blob, the two type bytes) and the root (the offset back to the vector, its type, its
// width), each field as wide as its largest value needs and aligned to that width.
struct ReadReplyLayout {
  size_t blobWidth = 0;
  size_t vectorWidth = 0;
  size_t vectorAt = 0;  // the vector's first element; its length field precedes it
  size_t rootWidth = 0;
  size_t rootAt = 0;
  size_t total = 0;
};

size_t WidthBytes(uint64_t value) { return size_t{1} << flexbuffers::WidthU(value); }

size_t Padding(size_t at, size_t width) { return (width - at % width) % width; }

// The narrowest width, with its alignment padding, at which the offset from a field to
// `target` fits, for a field of element `index` of a vector whose elements begin at `end`.
size_t OffsetWidth(size_t end, size_t index, size_t target) {
  for (size_t width = 1; width < 8; width *= 2) {
    const size_t at = end + Padding(end, width) + index * width;
    if (WidthBytes(at - target) == width) return width;
  }
  return 8;
}

ReadReplyLayout PlanReadReply(ReplyStatus status, uint64_t size) {
  ReadReplyLayout l;
  l.blobWidth = WidthBytes(size);
  const size_t dataAt = l.blobWidth;
  const size_t blobEnd = dataAt + size;
  // The blob's offset is element 1 behind the vector's length field.
  l.vectorWidth = std::max({WidthBytes(2), WidthBytes(static_cast<uint64_t>(status)),
                            OffsetWidth(blobEnd, 2, dataAt)});
  l.vectorAt = blobEnd + Padding(blobEnd, l.vectorWidth) + l.vectorWidth;
  const size_t typesEnd = l.vectorAt + 2 * l.vectorWidth + 2;
  l.rootWidth = OffsetWidth(typesEnd, 0, l.vectorAt);
  l.rootAt = typesEnd + Padding(typesEnd, l.rootWidth);
  l.total = l.rootAt + l.rootWidth + 2;
  return l;
}

void StoreUnsigned(uint8_t* at, size_t width, uint64_t value) {
  using modern::assets::common::StoreU16LE;
  using modern::assets::common::StoreU32LE;
  using modern::assets::common::StoreU64LE;
  switch (width) {
    case 1: *at = static_cast<uint8_t>(value); break;
    case 2: StoreU16LE(at, static_cast<uint16_t>(value)); break;
    case 4: StoreU32LE(at, static_cast<uint32_t>(value)); break;
    default: StoreU64LE(at, value);
  }
}

uint8_t PackedType(size_t width, flexbuffers::Type type) {
  const flexbuffers::BitWidth bits = width == 1   ? flexbuffers::BIT_WIDTH_8
                                     : width == 2 ? flexbuffers::BIT_WIDTH_16
                                     : width == 4 ? flexbuffers::BIT_WIDTH_32
                                                  : flexbuffers::BIT_WIDTH_64;
  return flexbuffers::PackedType(bits, type);
}

}  // namespace

Request DecodeRequest(std::span<const uint8_t> bytes) {
  Request request;
  if (bytes.empty()) return request;
  // The reuse tracker marks what was verified, so a request whose vectors point at one large
  // vector many times costs one pass over it instead of one per reference (minutes of CPU
  // for a crafted 200 KB request otherwise). It lets reference cycles pass verification;
  // that is harmless here because only the root vector and its direct elements are read.
  // The tracker's memory is kept per thread: a request would otherwise allocate it anew.
  thread_local std::vector<uint8_t> verified;
  const bool valid = flexbuffers::VerifyBuffer(bytes.data(), bytes.size(), &verified);
  if (verified.capacity() > kKeptTrackerBytes) std::vector<uint8_t>().swap(verified);
  if (!valid) return request;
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
  const auto index = static_cast<size_t>(status);
  if (index < StatusReplies().size()) return StatusReplies()[index];
  return BuildStatusReply(status);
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
  std::vector<uint8_t> reply(PlanReadReply(status, bytes.size()).total);
  WriteReadReply(status, bytes, reply);
  return reply;
}

size_t ReadReplySize(uint32_t size) { return PlanReadReply(ReplyStatus::Ok, size).total; }

void WriteReadReply(ReplyStatus status, std::span<const uint8_t> bytes, std::span<uint8_t> out) {
  const ReadReplyLayout l = PlanReadReply(status, bytes.size());
  uint8_t* at = out.data();
  const size_t blobEnd = l.blobWidth + bytes.size();
  StoreUnsigned(at, l.blobWidth, bytes.size());
  if (!bytes.empty()) std::memcpy(at + l.blobWidth, bytes.data(), bytes.size());
  std::memset(at + blobEnd, 0, l.vectorAt - l.vectorWidth - blobEnd);
  StoreUnsigned(at + l.vectorAt - l.vectorWidth, l.vectorWidth, 2);
  StoreUnsigned(at + l.vectorAt, l.vectorWidth, static_cast<uint64_t>(status));
  const size_t offsetAt = l.vectorAt + l.vectorWidth;
  StoreUnsigned(at + offsetAt, l.vectorWidth, offsetAt - l.blobWidth);
  const size_t typesAt = l.vectorAt + 2 * l.vectorWidth;
  // A scalar takes the vector's width; the blob's type carries the width of its length.
  at[typesAt] = PackedType(l.vectorWidth, flexbuffers::FBT_UINT);
  at[typesAt + 1] = PackedType(l.blobWidth, flexbuffers::FBT_BLOB);
  std::memset(at + typesAt + 2, 0, l.rootAt - (typesAt + 2));
  StoreUnsigned(at + l.rootAt, l.rootWidth, l.rootAt - l.vectorAt);
  at[l.rootAt + l.rootWidth] = PackedType(l.vectorWidth, flexbuffers::FBT_VECTOR);
  at[l.rootAt + l.rootWidth + 1] = static_cast<uint8_t>(l.rootWidth);
}

}  // namespace qvt::host::protocol
