/*
 * Turns a chunked MD21 file into the plain model image that follows its first record head, then
 * appends texture names resolved from the file's TXID records. Dechunk copies the image into out
 * and walks its texture table. For each record with type 0 and a zero name field, it asks resolve
 * for a path by FileDataID, appends the path with a terminating NUL, and points the record's name
 * count and offset at it.
 */
#include "models/md21_dechunk.h"

#include "core/log.h"
#include "formats/chunk_reader.h"
#include "formats/m2_layout.h"

namespace qvt::modern::assets::m2::md21 {
namespace {

namespace layout = structure::m2;
namespace texture = structure::m2::texture;
using common::Chunk;
using common::ChunkWalker;
using common::Fits;
using common::ForwardTag;
using common::LoadU32LE;

constexpr uint32_t kMd21 = ForwardTag("MD21");
constexpr uint32_t kTxid = ForwardTag("TXID");
constexpr uint64_t kRecordHead = 8;
constexpr uint64_t kMaxImage = 0xFFFFFFFFu;

// The FileDataIDs of every "TXID" record after the MD21 record, in file order.
std::vector<uint32_t> CollectTextureIds(std::span<const uint8_t> records) {
  std::vector<uint32_t> ids;
  ChunkWalker walker(records);
  for (Chunk chunk; walker.Next(chunk);) {
    if (chunk.tag != kTxid) continue;
    // Trailing bytes of a payload whose size is not a multiple of four are ignored.
    for (size_t at = 0; at + 4 <= chunk.payload.size(); at += 4) ids.push_back(LoadU32LE(chunk.payload.data() + at));
  }
  return ids;
}

}  // namespace

bool IsMd21(std::span<const uint8_t> bytes) {
  return bytes.size() >= kRecordHead && LoadU32LE(bytes.data()) == kMd21;
}

bool Dechunk(std::span<const uint8_t> bytes, Resolver resolve, std::vector<uint8_t>& out) {
  if (!IsMd21(bytes)) return false;
  const uint64_t imageSize = LoadU32LE(bytes.data() + 4);
  if (imageSize < layout::kMinModernImageSize || !Fits(bytes.size(), kRecordHead, imageSize)) return false;

  std::vector<uint32_t> ids;
  // The chunks after the image are walked only when at least one more record head fits after it;
  // otherwise no IDs are collected and nothing is inlined.
  if (imageSize + 2 * kRecordHead <= bytes.size()) ids = CollectTextureIds(bytes.subspan(kRecordHead + imageSize));

  // out is replaced wholly, so it need not be empty on entry; on an earlier false return it is
  // left as given.
  out.assign(bytes.begin() + kRecordHead, bytes.begin() + static_cast<ptrdiff_t>(kRecordHead + imageSize));
  const uint32_t count = LoadU32LE(out.data() + layout::header::kTextures);
  const uint64_t table = LoadU32LE(out.data() + layout::header::kTextures + 4);
  uint32_t hardcoded = 0;
  uint32_t inlined = 0;
  std::string path;
  // Records are looked up in the image as it came; names are appended after it.
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t record = table + uint64_t{texture::kSize} * i;
    // A record that runs past the image ends the walk; bounds are tested against imageSize, so
    // appended names are never read as records.
    if (!Fits(imageSize, record, texture::kSize)) break;
    const uint8_t* fields = out.data() + record;
    if (LoadU32LE(fields + texture::kType) != 0 || LoadU32LE(fields + texture::kName) != 0) continue;
    ++hardcoded;
    // The record's position in the table picks its ID, so the i-th TXID entry belongs to the i-th
    // texture; without a resolver or with a zero ID the record stays counted as hard-coded but
    // nameless.
    if (resolve == nullptr || i >= ids.size() || ids[i] == 0) continue;
    path.clear();
    if (!resolve(ids[i], path) || path.empty()) continue;
    const uint64_t nameOffset = out.size();
    if (nameOffset + path.size() + 1 > kMaxImage) continue;  // offsets are 32-bit
    out.insert(out.end(), path.begin(), path.end());
    out.push_back(0);
    // The pointer is taken after the inserts because appending may reallocate out.
    uint8_t* name = out.data() + record + texture::kName;
    layout::StoreU32LE(name, static_cast<uint32_t>(path.size() + 1));
    layout::StoreU32LE(name + 4, static_cast<uint32_t>(nameOffset));
    ++inlined;
  }
  core::log::Printf("modern-m2 md21: md20=%u textures=%u hardcoded=%u inlined=%u txid=%zu",
                    static_cast<unsigned>(imageSize), count, hardcoded, inlined, ids.size());
  return true;
}

}  // namespace qvt::modern::assets::m2::md21
