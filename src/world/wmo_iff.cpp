#include "world/wmo_iff.h"

#include "formats/byte_writer.h"

namespace qvt::modern::assets::common::iff {

void Emit(std::vector<uint8_t>& out, uint32_t tag, const uint8_t* data, uint32_t length) {
  ByteWriter w(out);
  w.Tag(tag);
  w.U32(length);
  if (length != 0) w.Append(data, length);
}

}  // namespace qvt::modern::assets::common::iff
