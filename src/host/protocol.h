#pragma once
// The request and reply messages of the client link: FlexBuffers untyped vectors.
//   open   [4, path]                  -> [0, 0, size, blob] | [0, handle, size] | [1, 0, 0]
//   read   [5, handle, offset, length] -> [0, blob] | [2, empty blob]
//   close  [6, handle]                 -> [0]
//   exists [7, path]                   -> [0] | [1]
// Anything malformed                   -> [2]

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flexbuffers {
class Builder;
}

namespace qvt::host::protocol {

enum class Opcode : uint32_t { Open = 4, Read = 5, Close = 6, Exists = 7 };
enum class ReplyStatus : uint32_t { Ok = 0, Miss = 1, Bad = 2 };

inline constexpr size_t kReplyBuilderInitialSize = 256;

struct Request {
  bool bad = true;          // empty, unverifiable, or an unknown opcode
  Opcode opcode = Opcode::Open;
  std::string path;         // element 1 of open and exists (empty when not a string or key)
  uint32_t numbers[3] = {}; // elements 1 to 3 of read and close, 0 when missing
};

// Decodes a request. The bytes come from another process: the buffer is verified before
// anything in it is read.
Request DecodeRequest(std::span<const uint8_t> bytes);

// Finished reply buffers.
std::vector<uint8_t> BadReply();
std::vector<uint8_t> StatusReply(ReplyStatus status);
std::vector<uint8_t> MissOpenReply();
std::vector<uint8_t> InlineOpenReply(std::span<const uint8_t> file);
std::vector<uint8_t> SectionOpenReply(uint32_t handle, uint32_t size);
std::vector<uint8_t> ReadReply(ReplyStatus status, std::span<const uint8_t> bytes);

// The read reply [status, blob of `size` bytes] written straight into a caller's buffer, so
// that a chunk of a section travels into the reply with one copy. The bytes are exactly
// those of ReadReply. ReadReplySize tells how many there are; WriteReadReply writes them
// into `out`, which holds at least that many.
size_t ReadReplySize(uint32_t size);
void WriteReadReply(ReplyStatus status, std::span<const uint8_t> bytes, std::span<uint8_t> out);

}  // namespace qvt::host::protocol
