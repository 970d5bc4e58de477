/*
 * Converts modern MD20 images (versions 272..274) to the legacy layout inside the caller's buffer.
 * IsConvertible gates on size, magic and version, and WorkSize tells the caller how large to grow
 * the buffer. ProcessInPlace then runs the camera, particle, ribbon and animation steps in that
 * order, adds a texture-unit lookup when the image has none, and stamps the version last. Inspect
 * only logs a summary line.
 */
#include "models/m2_downport.h"

#include <cstdint>

#include "core/log.h"
#include "formats/m2_layout.h"
#include "models/m2_downport_steps.h"

namespace qvt::modern::assets::m2::downport {
namespace {

namespace layout = structure::m2;
namespace header = structure::m2::header;

constexpr uint32_t kFirstModernVersion = 272;
constexpr uint32_t kLastModernVersion = 274;
// Room for the two bytes a texture-unit lookup adds, within 32-bit image offsets.
constexpr size_t kMaxImageSize = 0xFFFFFFFFu - 2;

// A one-entry 16-bit texture-unit lookup.
constexpr uint32_t kCoordComboBytes = 2;

}  // namespace

bool IsConvertible(const uint8_t* data, size_t size) {
  if (data == nullptr || size < layout::kMinModernImageSize || size > kMaxImageSize) return false;
  if (layout::LoadU32LE(data + header::kMagic) != layout::kMagic) return false;
  const uint32_t version = layout::LoadU32LE(data + header::kVersion);
  return version >= kFirstModernVersion && version <= kLastModernVersion;
}

size_t WorkSize(const uint8_t* data, size_t size) {
  // An image that is not converted keeps its size, however large (provide mode reads files
  // past 4 GiB); a convertible one is below kMaxImageSize.
  if (!IsConvertible(data, size)) return size;
  // A zero count in the texture-unit lookup field means the lookup must be added.
  const bool needsCoordCombos = layout::LoadU32LE(data + header::kTextureUnitLookup) == 0;
  return needsCoordCombos ? size + kCoordComboBytes : size;
}

bool ProcessInPlace(uint8_t* data, size_t size, size_t capacity) {
  if (data == nullptr || capacity < size || !IsConvertible(data, size)) return false;
  const layout::M2Header h{data};
  const bool needsCoordCombos = textures::NeedsCoordCombos(h);
  // Refused before any step runs, so a failed call leaves the buffer unchanged.
  if (needsCoordCombos && capacity - size < kCoordComboBytes) return false;

  // Cannot truncate: IsConvertible caps the size below kMaxImageSize.
  const auto imageSize = static_cast<uint32_t>(size);
  cameras::Compact(h, imageSize);
  particles::Compact(h, imageSize);
  ribbons::Compact(h, imageSize);
  animations::Fix(h, imageSize);
  if (needsCoordCombos) textures::SynthCoordCombos(h, imageSize);
  // Stamped only after every step has run.
  h.SetU32(header::kVersion, layout::kDownportedVersion);
  return true;
}

void Inspect(const uint8_t* data, size_t size) {
  if (data == nullptr || size < layout::kMinModernImageSize) return;
  // Skips the header reads when info logging is off.
  if (!log::Enabled(log::Level::Info)) return;
  const auto u32 = [data](uint32_t at) { return layout::LoadU32LE(data + at); };
  if (u32(header::kMagic) != layout::kMagic) {
    // Prints the first four bytes, in hex, as the magic found.
    core::log::Printf("modern-m2: non-MD20 image (magic %02X%02X%02X%02X), skipped", data[0], data[1],
                      data[2], data[3]);
    return;
  }
  core::log::Printf(
      "modern-m2: MD20 v=%u size=%u flags=0x%X | seq=%u bones=%u verts=%u skins=%u colors=%u "
      "tex=%u mat=%u cam=%u ribbon=%u particle=%u",
      u32(header::kVersion), static_cast<unsigned>(size), u32(header::kGlobalFlags), u32(header::kSequences),
      u32(header::kBones), u32(header::kVertices), u32(header::kSkinProfileCount), u32(header::kColours),
      u32(header::kTextures), u32(header::kMaterials), u32(header::kCameras), u32(header::kRibbons),
      u32(header::kParticles));
}

}  // namespace qvt::modern::assets::m2::downport
