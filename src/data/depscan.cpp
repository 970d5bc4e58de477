#include "data/depscan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/chunk_reader.h"
#include "formats/m2_layout.h"
#include "data/mpq_store.h"

namespace qvt::scripts::hostext::depscan {
namespace {

using modern::assets::common::Chunk;
using modern::assets::common::ChunkWalker;
using modern::assets::common::LoadU32LE;
using modern::assets::common::ReversedTag;
using modern::assets::common::ForwardTag;

constexpr uint32_t kMwmo = ReversedTag("MWMO");
constexpr uint32_t kMtex = ReversedTag("MTEX");
constexpr uint32_t kMmdx = ReversedTag("MMDX");
constexpr uint32_t kMohd = ReversedTag("MOHD");
constexpr uint32_t kMogi = ReversedTag("MOGI");
constexpr uint32_t kMotx = ReversedTag("MOTX");
constexpr uint32_t kModn = ReversedTag("MODN");
constexpr uint32_t kMd20 = ForwardTag("MD20");

constexpr size_t kMaxNameLength = 260;
constexpr uint32_t kMaxWmoGroups = 512;
constexpr uint32_t kMogiRecordSize = 32;

// Legacy M2 header: the texture table (count, offset) and its 16-byte records of
// type, flags, name length, name offset.
constexpr size_t kM2TextureCountOffset = structure::m2::header::kTextures;
constexpr size_t kM2TextureTableOffset = structure::m2::header::kTextures + 4;
constexpr size_t kM2MinHeader = structure::m2::header::kTextures + structure::m2::kArrayRefSize;
constexpr uint64_t kM2TextureRecordSize = structure::m2::texture::kSize;
constexpr uint32_t kM2MaxTextures = 4096;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// suffix is given in lower case.
bool EndsWithCI(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (LowerAscii(tail[i]) != suffix[i]) return false;
  }
  return true;
}

// A plausible game path: 1 to 260 printable bytes (bytes from 0x80 up allowed), with a
// separator or one of the extensions the client loads, and no component that could leave
// the client's game data ("." or "..", or a drive or stream ":").
bool LooksLikePath(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (const char c : name) {
    if (static_cast<uint8_t>(c) < 0x20) return false;
  }
  const bool pathLike = name.find_first_of("\\/") != std::string_view::npos ||
                        EndsWithCI(name, ".blp") || EndsWithCI(name, ".m2") ||
                        EndsWithCI(name, ".mdx") || EndsWithCI(name, ".wmo");
  return pathLike && host::mpq::IsSafeGameName(name);
}

// A block of zero-separated names; the last one may lack its zero.
void AppendNameBlob(const uint8_t* bytes, uint32_t size, std::vector<std::string>& out) {
  const char* text = reinterpret_cast<const char*>(bytes);
  uint32_t pos = 0;
  while (pos < size) {
    const void* zero = std::memchr(text + pos, 0, size - pos);
    const uint32_t end =
        zero != nullptr ? static_cast<uint32_t>(static_cast<const char*>(zero) - text) : size;
    const std::string_view piece(text + pos, end - pos);
    if (!piece.empty() && LooksLikePath(piece)) out.emplace_back(piece);
    if (end == size) break;
    pos = end + 1;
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
  uint32_t groups = 0;
  ChunkWalker walker(bytes);
  for (Chunk chunk; walker.Next(chunk);) {
    if (chunk.tag == kMohd) {
      if (chunk.payload.size() >= 8) groups = LoadU32LE(chunk.payload.data() + 4);
    } else if (chunk.tag == kMogi) {
      if (groups == 0) groups = static_cast<uint32_t>(chunk.payload.size() / kMogiRecordSize);
    } else if (chunk.tag == kMotx || chunk.tag == kModn) {
      AppendChunkNames(chunk, out);
    }
  }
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
  const uint64_t size = bytes.size();
  if (size < kM2MinHeader || LoadU32LE(bytes.data()) != kMd20) return;
  const uint32_t count = LoadU32LE(bytes.data() + kM2TextureCountOffset);
  const uint64_t table = LoadU32LE(bytes.data() + kM2TextureTableOffset);
  if (count < 1 || count > kM2MaxTextures) return;
  if (count * kM2TextureRecordSize + table > size) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = bytes.data() + table + i * kM2TextureRecordSize;
    const uint32_t type = LoadU32LE(record);
    const uint32_t nameLength = LoadU32LE(record + 8);
    const uint64_t nameOffset = LoadU32LE(record + 12);
    if (type != 0 || nameLength == 0 || nameOffset >= size) continue;
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(nameLength, size - nameOffset));
    const char* start = reinterpret_cast<const char*>(bytes.data() + nameOffset);
    const void* zero = std::memchr(start, 0, limit);
    const size_t length =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - start) : limit;
    const std::string_view texture(start, length);
    if (LooksLikePath(texture)) out.emplace_back(texture);
  }
}

void ScanModel(std::string_view name, std::span<const uint8_t> bytes,
               std::vector<std::string>& out) {
  const size_t dot = name.rfind('.');
  std::string skin(name.substr(0, dot));
  skin += "00.skin";
  out.push_back(std::move(skin));
  ScanM2Textures(bytes, out);
}

}  // namespace

void Scan(std::string_view name, std::span<const uint8_t> bytes, std::vector<std::string>& out) {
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
