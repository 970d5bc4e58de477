/*
 * Serves each ".blp" file through the "modern-blp" transform. A size cap is chosen from the name,
 * modern textures are capped to it, and the result is recompressed; the capped bytes are the
 * fallback when recompression refuses.
 */
#include "textures/blp_host.h"

#include <utility>

#include "core/log.h"
#include "core/shown_name.h"
#include "core/registry.h"
#include "formats/ascii.h"
#include "textures/blp2_header.h"
#include "textures/blp_transcode.h"

namespace qvt::modern::assets::textures::blp {
using common::AsciiEndsWithI;
using common::AsciiIEquals;

uint32_t TextureCap(std::string_view name) {
  const bool tileset = name.size() >= 8 && AsciiIEquals(name.substr(0, 7), "tileset") &&
                       (name[7] == '\\' || name[7] == '/');
  // Example: "TileSet/x.blp" gets 2048, while "tileset/x_h.blp" and "tilesetx.blp" get 1024, the
  // last because byte 7 is no separator.
  if (tileset && !AsciiEndsWithI(name, "_h.blp") && !AsciiEndsWithI(name, "_s.blp")) return 2048;
  return 1024;
}

bool TransformBlp(std::string_view name, std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  if (!AsciiEndsWithI(name, ".blp")) return false;
  const uint32_t cap = TextureCap(name);
  std::vector<uint8_t> capped;
  // CapBlpMips runs only for names that host::IsModernTexture accepts; otherwise `capped` stays
  // empty and the input is transcoded as read.
  const bool wasCapped = host::IsModernTexture(name) && CapBlpMips(input, capped, cap);
  const std::span<const uint8_t> source = wasCapped ? std::span<const uint8_t>(capped) : input;
  const int nameLength = core::log::ShownLength(name);
  std::vector<uint8_t> result;
  if (TranscodeBlp(source, result)) {
    out = std::move(result);
    core::log::Printf("modern-blp: %.*s %sBGRA->DXT5 (%u -> %u bytes)", nameLength, name.data(),
                      wasCapped ? "capped+" : "", static_cast<uint32_t>(input.size()),
                      static_cast<uint32_t>(out.size()));
    return true;
  }
  // When transcoding refuses (input that is not uncompressed BGRA, for one) and nothing was
  // capped, false lets the caller serve the file unchanged.
  if (!wasCapped) return false;
  out = std::move(capped);
  core::log::Printf("modern-blp: %.*s capped to %u (%u -> %u bytes)", nameLength, name.data(), cap,
                    static_cast<uint32_t>(input.size()), static_cast<uint32_t>(out.size()));
  return true;
}

void RegisterBlpHost() { host::RegisterTransform("modern-blp", &TransformBlp); }

}  // namespace qvt::modern::assets::textures::blp
