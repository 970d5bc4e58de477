/*
 * Out::u32 and Out::chunk each wrap `bytes` in a new ByteWriter per call; chunk returns the tag
 * offset BeginChunk reports.
 */
#include "world/adt_out.h"

#include "formats/byte_writer.h"

namespace qvt::modern::adt {

using assets::common::ByteWriter;

void Out::u32(uint32_t value) { ByteWriter(bytes).U32(value); }

size_t Out::chunk(uint32_t tag, const void* data, uint32_t size) {
  ByteWriter w(bytes);
  const size_t at = w.BeginChunk(tag);
  if (data != nullptr) {
    w.Append(data, size);
  } else {
    w.Zeros(size);
  }
  w.EndChunk();
  return at;
}

}  // namespace qvt::modern::adt
