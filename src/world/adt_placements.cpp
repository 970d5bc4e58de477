/*
 * Turns FileDataID-keyed placement records into a name table, a table of name offsets and records
 * that index those names. Each distinct id is resolved once, in first-appearance order, and its
 * path or the fallback goes into `names` followed by a zero byte.
 */
#include "world/adt_placements.h"

#include <string>
#include <unordered_map>

#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"

namespace qvt::modern::adt {

using assets::common::ByteWriter;
using assets::common::LoadU16LE;
using assets::common::LoadU32LE;

PlacementRebuild rebuildFdidPlacements(const uint8_t* data, uint32_t size, uint32_t stride,
                                       uint32_t flagsOffset, uint16_t flagsMask,
                                       std::string_view fallback, const ResolveCtx& resolver) {
  PlacementRebuild result;
  if (size == 0) return result;
  result.entries.assign(data, data + size);
  // A zero or too small stride, or a flags field running past an entry, returns the entries as
  // copied with no names.
  if (stride == 0 || flagsOffset > stride - 2 || stride < 4) return result;

  // Distinct ids in first-appearance order; the map gives each its name index.
  std::unordered_map<uint32_t, uint32_t> indexOf;
  const uint32_t count = size / stride;
  indexOf.reserve(count);
  ByteWriter names(result.names);
  ByteWriter offsets(result.offsets);
  std::string path;
  ByteWriter entryWriter(result.entries);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * stride;
    const uint8_t* entry = result.entries.data() + at;
    const uint32_t id = LoadU32LE(entry);
    // try_emplace keeps a known id's index: ids 900, 77, 900 get indices 0, 1, 0, and only the
    // first two write names.
    const auto [it, added] = indexOf.try_emplace(id, static_cast<uint32_t>(indexOf.size()));
    if (added) {
      offsets.U32(static_cast<uint32_t>(result.names.size()));
      if (resolver.Resolve(id, path)) {
        names.Append(path.data(), path.size());
        ++result.resolved;
      } else {
        names.Append(fallback.data(), fallback.size());
        ++result.missing;
      }
      names.U8(0);
    }
    entryWriter.PatchU32(at, it->second);
    entryWriter.PatchU16(at + flagsOffset, LoadU16LE(entry + flagsOffset) & flagsMask);
  }
  return result;
}

}  // namespace qvt::modern::adt
