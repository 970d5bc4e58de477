// Drives the format kit as a tiny interpreter: the input's first byte times four is how many
// of the following bytes are the program, the rest is the data. Each program step is a read,
// seek, skip, view or chunk walk against the data; every answer is checked against a
// reference computed in 128-bit arithmetic, and every view must lie inside the data. The data
// is copied into a buffer of its own, so ASan sees any read past either end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/chunk_reader.h"

namespace {

using qvt::modern::assets::common::ByteReader;
using qvt::modern::assets::common::ByteView;
using qvt::modern::assets::common::Chunk;
using qvt::modern::assets::common::ChunkWalker;
using qvt::modern::assets::common::FirstChunk;

using Wide = unsigned __int128;

// Aborts whenever a checked condition is false, so a broken invariant becomes a crash the fuzzer
// reports; unlike assert, it does not depend on NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Decodes one opcode at a time from program_ and runs it against reader_ over data_. failed_
// carries the reader's failure flag from the previous step.
class Interpreter {
 public:
  // reader_ is built from the member data_, so data_ must stay declared before reader_. The
  // caller's vector must outlive the interpreter, because data_ only refers to it.
  Interpreter(ByteView program, const std::vector<uint8_t>& data)
      : program_(program), data_(data), reader_(data_) {}

  void Run() {
    while (program_.Remaining() > 0) {
      const uint8_t op = program_.U8();
      // Taking op modulo 16 lets every byte value reach one of the sixteen cases in Step.
      Step(op % 16);
      // The step has already run with whatever operands program_ gave it. Stopping here keeps an
      // exhausted program from looping on failed operand reads.
      if (program_.Failed()) return;  // the program ran out of operands
      Check(reader_.Remaining() <= data_.size());
      // Once the reader has failed, no later step may clear the flag.
      if (failed_) Check(reader_.Failed());  // the flag never clears
      failed_ = reader_.Failed();
    }
  }

 private:
  // An operand that reaches the interesting values: small ones, and ones near 2^64.
  uint64_t Number() {
    // Mode 3 yields values within 65535 of 2^64-1. An offset plus a length then wraps in 64-bit
    // arithmetic. For example, offset 2^64-1 plus length 2 gives 1.
    const uint8_t mode = program_.U8();
    switch (mode % 5) {
      case 0: return program_.U8();
      case 1: return program_.U16();
      case 2: return program_.U32();
      case 3: return ~uint64_t{0} - program_.U16();
      default: return program_.U64();
    }
  }

  bool Fits(uint64_t offset, uint64_t length) const {
    // Adding in 128 bits avoids the wrap, so the huge offsets from Number() are correctly judged
    // out of range.
    return Wide{offset} + Wide{length} <= Wide{data_.size()};
  }

  uint64_t Expected(uint64_t offset, unsigned width) const {
    uint64_t value = 0;
    // Assembles the value little-endian from data_. It is only called after Fits has passed, so
    // every index is in range.
    for (unsigned i = 0; i < width; ++i) value |= uint64_t{data_[offset + i]} << (8 * i);
    return value;
  }

  void CheckInside(ByteView view) const {
    // An empty view's pointer need not lie inside data_, so it is not checked.
    if (view.empty()) return;
    const auto begin = reinterpret_cast<uintptr_t>(data_.data());
    const auto start = reinterpret_cast<uintptr_t>(view.data());
    Check(start >= begin && start - begin + view.size() <= data_.size());
    volatile uint8_t touch = view.front();  // ASan checks both ends
    touch = view.back();
    (void)touch;
  }

  void CheckRead(uint64_t offset, unsigned width, uint64_t value, bool wasFailed) {
    if (Fits(offset, width)) {
      Check(value == Expected(offset, width));
      // A read that fits must neither set nor clear the failure flag.
      Check(reader_.Failed() == wasFailed);
    } else {
      // A read that does not fit must return 0 and mark the reader failed.
      Check(value == 0 && reader_.Failed());
    }
  }

  void Sequential(unsigned width) {
    const uint64_t at = reader_.Offset();
    const bool wasFailed = reader_.Failed();
    uint64_t value = 0;
    switch (width) {
      case 1: value = reader_.U8(); break;
      case 2: value = reader_.U16(); break;
      case 4: value = reader_.U32(); break;
      default: value = reader_.U64(); break;
    }
    CheckRead(at, width, value, wasFailed);
    // The cursor moves by width only when the read fits; a failed read leaves it where it was.
    Check(reader_.Offset() == (Fits(at, width) ? at + width : at));
  }

  void Absolute(unsigned width) {
    const uint64_t offset = Number();
    const uint64_t at = reader_.Offset();
    const bool wasFailed = reader_.Failed();
    uint64_t value = 0;
    switch (width) {
      case 1: value = reader_.U8At(offset); break;
      case 2: value = reader_.U16At(offset); break;
      case 4: value = reader_.U32At(offset); break;
      default: value = reader_.U64At(offset); break;
    }
    CheckRead(offset, width, value, wasFailed);
    // Reads at an absolute offset never move the cursor.
    Check(reader_.Offset() == at);
  }

  void Walk(ByteView bytes) {
    ChunkWalker walker(bytes);
    uint64_t expectedOffset = 0;
    for (Chunk chunk; walker.Next(chunk);) {
      // Chunks must lie back to back from offset 0, each an 8-byte header followed by its payload.
      Check(chunk.offset == expectedOffset);
      CheckInside(chunk.payload);
      expectedOffset += 8 + chunk.payload.size();
      // One level down, as terrain chunks nest.
      if (program_.Remaining() > 0 && program_.U8() % 4 == 0) Walk(chunk.payload);
    }
    // The walker must stop exactly after the last chunk it returned, never past the end of bytes.
    Check(walker.Offset() == expectedOffset && expectedOffset <= bytes.size());
  }

  void Step(unsigned op) {
    switch (op) {
      case 0: Sequential(1); break;
      case 1: Sequential(2); break;
      case 2: Sequential(4); break;
      case 3: Sequential(8); break;
      case 4: Absolute(1); break;
      case 5: Absolute(2); break;
      case 6: Absolute(4); break;
      case 7: Absolute(8); break;
      case 8: {
        const uint64_t offset = Number();
        const bool wasFailed = reader_.Failed();
        reader_.Seek(offset);
        // A seek to exactly data_.size() is still valid. Anything beyond that clamps the cursor to
        // the end and fails the reader.
        if (offset <= data_.size()) {
          Check(reader_.Offset() == offset && reader_.Failed() == wasFailed);
        } else {
          Check(reader_.Offset() == data_.size() && reader_.Failed());
        }
        break;
      }
      case 9: {
        const uint64_t at = reader_.Offset();
        const uint64_t count = Number();
        reader_.Skip(count);
        Check(Fits(at, count) ? reader_.Offset() == at + count
                              : reader_.Failed() && reader_.Offset() == data_.size());
        break;
      }
      case 10: {
        const uint64_t at = reader_.Offset();
        const uint64_t count = Number();
        const ByteView view = reader_.Take(count);
        CheckInside(view);
        if (Fits(at, count)) {
          // Take must return a view into data_ itself, starting at the old cursor, not a copy.
          Check(view.size() == count && (count == 0 || view.data() == data_.data() + at));
        } else {
          Check(view.empty() && reader_.Failed());
        }
        break;
      }
      case 11: {
        const uint64_t offset = Number();
        const uint64_t count = Number();
        const uint64_t size = Number();
        const ByteView view = reader_.Array(offset, count, size);
        CheckInside(view);
        // The product count × size is computed in 128 bits, because count = size = 2^33 would wrap
        // to 0 in 64 bits and falsely pass.
        const Wide bytes = Wide{count} * Wide{size};
        if (offset <= data_.size() && Wide{offset} + bytes <= Wide{data_.size()}) {
          Check(view.size() == bytes);
        } else {
          Check(view.empty());
        }
        break;
      }
      case 12: {
        const uint64_t offset = Number();
        const uint64_t limit = Number();
        const std::string_view text = reader_.StringAt(offset, limit);
        CheckInside(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        // StringAt returns at most limit bytes and stops before any NUL.
        Check(text.size() <= limit && text.find('\0') == std::string_view::npos);
        if (offset >= data_.size()) Check(text.empty());
        break;
      }
      case 13: {
        const uint64_t offset = Number();
        const uint64_t length = Number();
        // Has must agree with the 128-bit reference for every offset and length, including ones
        // that wrap.
        Check(reader_.Has(offset, length) == Fits(offset, length));
        break;
      }
      case 14: Walk(reader_.Bytes()); break;
      default: {
        Chunk found;
        // The tag is four program bytes. A tag that is not found is not checked further.
        if (FirstChunk(reader_.Bytes(), program_.U32(), found)) CheckInside(found.payload);
        break;
      }
    }
  }

  ByteReader program_;
  const std::vector<uint8_t>& data_;
  ByteReader reader_;
  bool failed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0) return 0;
  // The program is four bytes per unit of the first byte, capped at what follows it. For example,
  // 10 bytes with a first byte of 3 ask for 12, get 9, and leave the data empty.
  const size_t programSize = std::min<size_t>(size_t{input[0]} * 4, size - 1);
  const ByteView program(input + 1, programSize);
  // Copying the data into its own vector puts it in a separate allocation, so ASan catches any
  // read past either end.
  const std::vector<uint8_t> data(input + 1 + programSize, input + size);
  Interpreter(program, data).Run();
  return 0;
}
