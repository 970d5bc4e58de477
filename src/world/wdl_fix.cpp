#include "world/wdl_fix.h"

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"
#include "world/adt_out.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteWriter;
using assets::common::Chunk;
using assets::common::ChunkWalker;
using assets::common::ReversedTag;

constexpr uint32_t kTiles = 4096;
constexpr uint32_t kOffsetTableBytes = kTiles * 4;
constexpr uint64_t kGrowthAllowed = 65536;
constexpr uint32_t kDefaultVersion = 18;

bool Legacy(uint32_t tag) {
  return tag == ReversedTag("MVER") || tag == ReversedTag("MWMO") || tag == ReversedTag("MWID") ||
         tag == ReversedTag("MODF") || tag == ReversedTag("MAOF") || tag == ReversedTag("MARE") ||
         tag == ReversedTag("MAHO");
}

// The whole chunk at `at` when its header and data lie within the file and its tag matches.
bool ChunkAt(const ByteReader& file, uint64_t at, uint32_t tag, uint64_t& end) {
  ByteReader r(file.Bytes());
  if (!r.Has(at, 8) || r.U32At(at) != tag) return false;
  const uint64_t size = r.U32At(at + 4);
  if (!r.Has(at + 8, size)) return false;
  end = at + 8 + size;
  return true;
}

}  // namespace

bool FixWdl(std::span<const uint8_t> wdl, std::vector<uint8_t>& out) {
  ByteReader file(wdl);
  if (wdl.size() < 8 || file.U32At(0) != ReversedTag("MVER")) return false;

  bool foreign = false;
  bool hasOffsets = false;
  uint64_t offsetsAt = 0;
  Chunk version;
  bool hasVersion = false;
  ChunkWalker walker(wdl);
  for (Chunk c; walker.Next(c);) {
    if (c.tag == ReversedTag("MVER")) {
      version = c;
      hasVersion = true;
    } else if (c.tag == ReversedTag("MAOF")) {
      hasOffsets = true;
      offsetsAt = c.offset + 8;
    }
    if (!Legacy(c.tag)) foreign = true;
  }
  if (!foreign || !hasOffsets || !file.Has(offsetsAt, kOffsetTableBytes)) return false;

  const uint64_t limit = wdl.size() + kGrowthAllowed;
  Out built;
  built.u32(ReversedTag("MVER"));
  built.u32(4);
  built.u32(hasVersion && version.payload.size() >= 4 ? ByteReader(version.payload).U32At(0) : kDefaultVersion);
  built.chunk(ReversedTag("MWMO"), nullptr, 0);
  built.chunk(ReversedTag("MWID"), nullptr, 0);
  built.chunk(ReversedTag("MODF"), nullptr, 0);
  const size_t table = built.chunk(ReversedTag("MAOF"), nullptr, kOffsetTableBytes) + 8;

  ByteWriter w(built.bytes);
  for (uint32_t i = 0; i < kTiles; ++i) {
    const uint64_t at = file.U32At(offsetsAt + uint64_t{i} * 4);
    uint64_t end = 0;
    if (at == 0 || !ChunkAt(file, at, ReversedTag("MARE"), end)) continue;
    if (built.bytes.size() + (end - at) > limit) return false;
    w.PatchU32(table + uint64_t{i} * 4, static_cast<uint32_t>(built.bytes.size()));
    w.Append(wdl.data() + at, end - at);
    uint64_t next = end;
    uint64_t skipped = 0;
    if (ChunkAt(file, next, ReversedTag("MAOE"), skipped)) {
      next = skipped;
    } else if (file.Has(next, 8) && file.U32At(next) == ReversedTag("MAOE")) {
      // A MAOE whose data passes the end: the MAHO after it cannot lie within the file.
      continue;
    }
    uint64_t holesEnd = 0;
    if (!ChunkAt(file, next, ReversedTag("MAHO"), holesEnd)) continue;
    if (built.bytes.size() + (holesEnd - next) > limit) return false;
    w.Append(wdl.data() + next, holesEnd - next);
  }
  out = std::move(built.bytes);
  return true;
}

}  // namespace qvt::modern::adt
