// Feeds arbitrary bytes to the M3 readers: the model reader and the ribbon mesher on its
// result, and the animation library with every track of every STC record resolved as each
// key type the converters ask for, each resolved frame and key read once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "models/m3_anim_lib.h"
#include "models/m3_model.h"
#include "models/m3_ribbons.h"

namespace {

using namespace qvt::modern::assets::m3;

void FuzzModel(const uint8_t* data, size_t size) {
  Model model;
  const Mat4 import = Mat4::Identity();
  if (!ParseModel(data, size, import, model)) return;
  // Nothing in the model may be sized beyond what the file can hold.
  if (model.vertices.size() > size / 32 || model.bones.size() > size / 160) std::abort();
  const size_t ribbons = model.ribbons.size();
  const size_t vertices = model.vertices.size();
  RibbonsToMesh(model, 15.0f, 1.5f, 0.5f);
  if (!model.ribbons.empty() || model.vertices.size() > vertices + 256 * ribbons) std::abort();
}

void FuzzLibrary(const uint8_t* data, size_t size) {
  AnimLib lib;
  if (!ParseAnimLib(std::vector<uint8_t>(data, data + size), lib)) return;
  const struct { uint32_t type, keySize; } kinds[] = {{1, 8}, {2, 12}, {3, 16}, {5, 4}};
  uint32_t sum = 0;
  for (uint32_t s = 0; s < lib.stcs.size(); ++s) {
    for (const auto& [id, ref] : lib.stcs[s].animRefs) {
      for (const auto& kind : kinds) {
        LibTrack track;
        if (!lib.Track(s, id, kind.type, kind.keySize, track)) continue;
        for (uint32_t i = 0; i < track.count; ++i) {
          sum += static_cast<uint32_t>(track.Frame(i));
          sum += track.Key(i)[kind.keySize - 1];
        }
      }
    }
  }
  volatile uint32_t sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzModel(data, size);
  FuzzLibrary(data, size);
  return 0;
}
