// Feeds arbitrary bytes through the whole M3 conversion: the model reader, the ribbon
// mesher, the animation library and the bake (or the static bake), an ambient overlay,
// and the legacy model and skin writers. Every file written must pass the strict checks
// that hold for any input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fixtures/m2_validator.h"
#include "models/m2_build.h"
#include "models/m2_skin.h"
#include "models/m3_ribbons.h"

namespace {

using namespace qvt::modern::assets::m3;

void Require(const qvt::fixtures::m2::ValidationReport& report, const char* what) {
  if (report.Ok()) return;
  std::fprintf(stderr, "%s:\n%s", what, report.Text().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Model model;
  const Mat4 import = Mat4::Identity();
  if (!ParseModel(data, size, import, model)) return 0;
  RibbonsToMesh(model, 15.0f, 1.5f, 0.5f);
  AnimLib lib;
  const bool haveLib = ParseAnimLib(std::vector<uint8_t>(data, data + size), lib);
  BakeResult baked;
  static const std::vector<SeqMap> map = ParseSeqMap("Seq0:0,Seq1:4@0.65,Seq2:5@2@3,Seq0:16,Seq3:69");
  if (!haveLib || !BakeSequences(model, lib, map, import, baked)) StaticBake(model, baked);
  if (haveLib) OverlayAmbient(model, lib, "Seq1", import, baked);
  std::vector<uint8_t> m2, skin;
  const float colour[3] = {255.0f, 64.0f, 0.0f};
  std::vector<std::string> names;
  BuildM2(model, "fuzz", "Tex\\", baked, colour, m2, &names);
  BuildSkin(model, skin);
  Require(qvt::fixtures::m2::ValidateImageStrict(m2), "model");
  Require(qvt::fixtures::m2::ValidateSkin(skin, m2, {.crossIndexes = false}), "skin");
  return 0;
}
