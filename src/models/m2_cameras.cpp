#include <cstring>

#include "models/m2_downport_steps.h"

namespace qvt::modern::assets::m2::cameras {
namespace {

namespace camera = structure::m2::camera;
namespace header = structure::m2::header;

// The float nearest pi/4: the legacy record keeps a fixed field of view where the modern one
// has a track.
constexpr uint32_t kQuarterPiBits = 0x3F490FDB;

}  // namespace

void Compact(M2Header h, uint32_t size) {
  const structure::m2::ArrayRef cams = h.Array(header::kCameras);
  if (!structure::m2::ArrayUsable(size, cams, camera::kModernSize)) return;
  for (uint32_t i = 0; i < cams.count; ++i) {
    const uint8_t* modern = h.bytes + cams.offset + uint64_t{camera::kModernSize} * i;
    uint8_t* legacy = h.bytes + cams.offset + uint64_t{camera::kSize} * i;
    // The legacy record overlaps the modern one (and, from the second on, the one before):
    // read the kept part whole before writing. The field of view lands where the far clip was.
    uint8_t kept[camera::kModernTracks + camera::kTracksSize];
    std::memcpy(kept, modern, sizeof kept);
    uint8_t out[camera::kSize];
    std::memcpy(out + camera::kType, kept, 4);
    structure::m2::StoreU32LE(out + camera::kFieldOfView, kQuarterPiBits);
    std::memcpy(out + camera::kFarClip, kept + camera::kModernFarClip, 4);
    std::memcpy(out + camera::kNearClip, kept + camera::kModernNearClip, 4);
    std::memcpy(out + camera::kTracks, kept + camera::kModernTracks, camera::kTracksSize);
    std::memcpy(legacy, out, sizeof out);
  }
}

}  // namespace qvt::modern::assets::m2::cameras
