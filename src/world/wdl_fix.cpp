/*
 * Rebuilds a WDL that holds chunks outside the legacy set into a legacy-only file. The input is
 * indexed once and the header chunks are written fresh. The MAOF table is reserved in the output
 * before any tile is copied. Each tile entry is then patched with the output position of the MARE
 * it points to, which is copied along with a MAHO found right after it or after one whole MAOE. A
 * running check against the input size plus kGrowthAllowed stops the rebuild early.
 */
#include "world/wdl_fix.h"

#include "formats/byte_reader.h"
#include "formats/byte_writer.h"
#include "formats/chunk_index.h"
#include "formats/chunk_reader.h"
#include "world/adt_out.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteWriter;
using assets::common::Chunk;
using assets::common::ChunkAt;
using assets::common::ChunkIndex;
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

// Where a whole chunk ends in the file.
uint64_t End(const Chunk& c) { return c.offset + 8 + c.payload.size(); }

}  // namespace

bool FixWdl(std::span<const uint8_t> wdl, std::vector<uint8_t>& out) {
  ByteReader file(wdl);
  if (wdl.size() < 8 || file.U32At(0) != ReversedTag("MVER")) return false;

  const ChunkIndex chunks(wdl);
  bool foreign = false;
  for (const Chunk& c : chunks.All()) foreign |= !Legacy(c.tag);
  const Chunk* const version = chunks.Last(ReversedTag("MVER"));
  const Chunk* const offsets = chunks.Last(ReversedTag("MAOF"));
  // A file with only legacy chunks has nothing to drop, and without MAOF no tile can be found.
  if (!foreign || offsets == nullptr) return false;
  const uint64_t offsetsAt = offsets->offset + 8;
  if (!file.Has(offsetsAt, kOffsetTableBytes)) return false;

  const uint64_t limit = wdl.size() + kGrowthAllowed;
  Out built;
  built.u32(ReversedTag("MVER"));
  built.u32(4);
  // The last MVER's version is kept when its payload holds 4 bytes; otherwise kDefaultVersion is
  // written.
  built.u32(version != nullptr && version->payload.size() >= 4 ? ByteReader(version->payload).U32At(0) : kDefaultVersion);
  built.chunk(ReversedTag("MWMO"), nullptr, 0);
  built.chunk(ReversedTag("MWID"), nullptr, 0);
  built.chunk(ReversedTag("MODF"), nullptr, 0);
  // chunk returns where the MAOF header starts; its table data begins 8 bytes later.
  const size_t table = built.chunk(ReversedTag("MAOF"), nullptr, kOffsetTableBytes) + 8;

  ByteWriter w(built.bytes);
  for (uint32_t i = 0; i < kTiles; ++i) {
    const uint64_t at = file.U32At(offsetsAt + uint64_t{i} * 4);
    Chunk heights;
    // An entry of 0, or one that does not point at a whole MARE chunk, leaves that tile out.
    if (at == 0 || !ChunkAt(wdl, at, ReversedTag("MARE"), heights)) continue;
    const uint64_t end = End(heights);
    // Example: a 100,000-byte input allows an output of at most 165,536 bytes.
    if (built.bytes.size() + (end - at) > limit) return false;
    // Patched before the append, so the entry holds the offset where this MARE copy begins.
    w.PatchU32(table + uint64_t{i} * 4, static_cast<uint32_t>(built.bytes.size()));
    w.Append(wdl.data() + at, end - at);
    uint64_t next = end;
    Chunk skipped;
    if (ChunkAt(wdl, next, ReversedTag("MAOE"), skipped)) {
      next = End(skipped);
    } else if (file.Has(next, 8) && file.U32At(next) == ReversedTag("MAOE")) {
      // A MAOE whose data passes the end: the MAHO after it cannot lie within the file.
      continue;
    }
    Chunk holes;
    if (!ChunkAt(wdl, next, ReversedTag("MAHO"), holes)) continue;
    const uint64_t holesEnd = End(holes);
    if (built.bytes.size() + (holesEnd - next) > limit) return false;
    w.Append(wdl.data() + next, holesEnd - next);
  }
  out = std::move(built.bytes);
  return true;
}

}  // namespace qvt::modern::adt
