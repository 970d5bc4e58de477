/*
 * Lists the names a served file leads the client to request next; Scan picks a scanner by
 * case-insensitive extension. The terrain and world-object scanners walk the chunks and split
 * their zero-separated name blocks. The model scanner builds the skin name and reads the texture
 * table. Every name read from file contents must pass LooksLikePath; derived names (group files,
 * the skin) are built from the file's own name.
 */
#include "data/depscan.h"

#include <algorithm>
#include <cstdio>

#include "data/mpq_store.h"
#include "formats/ascii.h"
#include "formats/byte_reader.h"
#include "formats/chunk_reader.h"
#include "formats/m2_layout.h"

namespace qvt::scripts::hostext::depscan {
namespace {

using modern::assets::common::AsciiEndsWithI;
using modern::assets::common::ByteReader;
using modern::assets::common::ByteView;
using modern::assets::common::Chunk;
using modern::assets::common::ChunkWalker;
using modern::assets::common::ForwardTag;
using modern::assets::common::ReversedTag;

// Chunk tags are built with ReversedTag and compared with the walker's chunk.tag; the model magic
// at offset 0 is built with ForwardTag.
constexpr uint32_t kMwmo = ReversedTag("MWMO");
constexpr uint32_t kMtex = ReversedTag("MTEX");
constexpr uint32_t kMmdx = ReversedTag("MMDX");
constexpr uint32_t kMohd = ReversedTag("MOHD");
constexpr uint32_t kMogi = ReversedTag("MOGI");
constexpr uint32_t kMotx = ReversedTag("MOTX");
constexpr uint32_t kModn = ReversedTag("MODN");
constexpr uint32_t kMd20 = ForwardTag("MD20");

constexpr size_t kMaxNameLength = 260;
// This caps the group names appended, however many groups the header claims.
constexpr uint32_t kMaxWmoGroups = 512;
// This is the size of each MOGI entry, used to count groups when MOHD gave none.
constexpr uint32_t kMogiRecordSize = 32;

// Legacy M2 header: the texture table (count, offset) and its 16-byte records of
// type, flags, name length, name offset.
constexpr size_t kM2TextureCountOffset = structure::m2::header::kTextures;
// The table offset follows the 4-byte count. kM2MinHeader makes the header reach past the whole
// array reference before either field is read.
constexpr size_t kM2TextureTableOffset = structure::m2::header::kTextures + 4;
constexpr size_t kM2MinHeader = structure::m2::header::kTextures + structure::m2::kArrayRefSize;
constexpr uint64_t kM2TextureRecordSize = structure::m2::texture::kSize;
// Capping the count keeps the record array requested from the file at no more than 4096 × 16
// bytes.
constexpr uint32_t kM2MaxTextures = 4096;

bool EndsWithCI(std::string_view text, std::string_view suffix) { return AsciiEndsWithI(text, suffix); }

// A plausible game path: 1 to 260 printable bytes (bytes from 0x80 up allowed), with a
// separator or one of the extensions the client loads, and no component that could leave
// the client's game data ("." or "..", or a drive or stream ":").
bool LooksLikePath(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (const char c : name) {
    // Control bytes are rejected; bytes from 0x80 up pass because the cast makes them unsigned.
    if (static_cast<uint8_t>(c) < 0x20) return false;
  }
  const bool pathLike = name.find_first_of("\\/") != std::string_view::npos ||
                        EndsWithCI(name, ".blp") || EndsWithCI(name, ".m2") ||
                        EndsWithCI(name, ".mdx") || EndsWithCI(name, ".wmo");
  return pathLike && host::mpq::IsSafeGameName(name);
}

// A block of zero-separated names; the last one may lack its zero.
void AppendNameBlob(const uint8_t* bytes, uint32_t size, std::vector<std::string>& out) {
  const ByteReader blob(ByteView(bytes, size));
  uint64_t pos = 0;
  while (pos < size) {
    // Example: "a.blp\0b.m2" of size 10 yields "a.blp" and sets pos to 6. It then yields "b.m2"
    // and sets pos to 11, which ends the loop. A double zero gives an empty piece and advances pos
    // by one.
    const std::string_view piece = blob.StringAt(pos, size - pos);
    if (!piece.empty() && LooksLikePath(piece)) out.emplace_back(piece);
    pos += piece.size() + 1;  // past the zero, or past the end when there was none
  }
}

void AppendChunkNames(const Chunk& chunk, std::vector<std::string>& out) {
  AppendNameBlob(chunk.payload.data(), static_cast<uint32_t>(chunk.payload.size()), out);
}

void ScanAdt(std::span<const uint8_t> bytes, std::vector<std::string>& out) {
  ChunkWalker walker(bytes);
  for (Chunk chunk; walker.Next(chunk);) {
    if (chunk.tag == kMwmo || chunk.tag == kMtex || chunk.tag == kMmdx) AppendChunkNames(chunk, out);
  }
}

void ScanWmo(std::string_view name, std::span<const uint8_t> bytes,
             std::vector<std::string>& out) {
  // A group file (name_NNN.wmo) names nothing the root does not.
  if (name.size() >= 8 && name[name.size() - 8] == '_') return;
  // The MOHD count at payload offset 4 is used when the read succeeds. Otherwise the MOGI size
  // divided by 32 is used, so a 96-byte MOGI means 3 groups.
  uint32_t groups = 0;
  ChunkWalker walker(bytes);
  for (Chunk chunk; walker.Next(chunk);) {
    if (chunk.tag == kMohd) {
      ByteReader header(chunk.payload);
      const uint32_t count = header.U32At(4);
      if (header.Ok()) groups = count;
    } else if (chunk.tag == kMogi) {
      if (groups == 0) groups = static_cast<uint32_t>(chunk.payload.size() / kMogiRecordSize);
    } else if (chunk.tag == kMotx || chunk.tag == kModn) {
      AppendChunkNames(chunk, out);
    }
  }
  // Dropping four bytes assumes ".wmo", which Scan's dispatch guarantees. For example,
  // "castle.wmo" with 2 groups gives "castle_000.wmo" and "castle_001.wmo".
  const std::string_view stem = name.substr(0, name.size() - 4);
  const uint32_t count = std::min(groups, kMaxWmoGroups);
  for (uint32_t group = 0; group < count; ++group) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03u.wmo", group);
    std::string groupName(stem);
    groupName += suffix;
    out.push_back(std::move(groupName));
  }
}

void ScanM2Textures(std::span<const uint8_t> bytes, std::vector<std::string>& out) {
  ByteReader file(bytes);
  // The whole header must be present; a bad magic or a count outside 1..4096 adds no textures.
  if (file.Size() < kM2MinHeader) return;
  const uint32_t magic = file.U32At(0);
  const uint32_t count = file.U32At(kM2TextureCountOffset);
  const uint32_t table = file.U32At(kM2TextureTableOffset);
  if (magic != kMd20 || count < 1 || count > kM2MaxTextures) return;
  const ByteView records = file.Array(table, count, kM2TextureRecordSize);
  // An empty record view ends the scan with no textures.
  if (records.empty()) return;
  for (uint32_t i = 0; i < count; ++i) {
    ByteReader record(records.subspan(i * kM2TextureRecordSize, kM2TextureRecordSize));
    const uint32_t type = record.U32();
    record.Skip(4);  // flags
    const uint32_t nameLength = record.U32();
    const uint32_t nameOffset = record.U32();
    // Only records of type 0 with a nonzero name length are read; their names are taken from
    // anywhere in the file by offset.
    if (type != 0 || nameLength == 0) continue;
    const std::string_view texture = file.StringAt(nameOffset, nameLength);
    if (LooksLikePath(texture)) out.emplace_back(texture);
  }
}

void ScanModel(std::string_view name, std::span<const uint8_t> bytes,
               std::vector<std::string>& out) {
  // For example, "World\x.m2" gives "World\x00.skin". The skin name is added even when the texture
  // table cannot be read.
  const size_t dot = name.rfind('.');
  std::string skin(name.substr(0, dot));
  skin += "00.skin";
  out.push_back(std::move(skin));
  ScanM2Textures(bytes, out);
}

}  // namespace

void Scan(std::string_view name, std::span<const uint8_t> bytes, std::vector<std::string>& out) {
  // Inputs with a null buffer or under 8 bytes add nothing; unknown extensions add nothing either.
  if (bytes.data() == nullptr || bytes.size() < 8) return;
  if (EndsWithCI(name, ".adt")) {
    ScanAdt(bytes, out);
  } else if (EndsWithCI(name, ".wmo")) {
    ScanWmo(name, bytes, out);
  } else if (EndsWithCI(name, ".m2") || EndsWithCI(name, ".mdx")) {
    ScanModel(name, bytes, out);
  }
}

}  // namespace qvt::scripts::hostext::depscan
