/*
 * Turns ribbon emitters into static geometry appended to the model's own arrays. RibbonsToMesh
 * turns the tilt into a sine and cosine once and passes each meshable ribbon to MeshRibbon, which
 * appends 64 quads, each with its own region and batch, and flags the ribbon's material.
 * CountsAfterMeshing applies the same Meshable test and per-quad sizes, so its totals match what
 * meshing appends.
 */
#include "models/m3_ribbons.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace qvt::modern::assets::m3 {

namespace {

constexpr uint32_t kSegments = 64;
constexpr uint32_t kSegmentVertices = 4;
constexpr uint16_t kQuadFaces[] = {0, 1, 2, 1, 3, 2};

// A ribbon on a bone without a bind pose, or without extent, adds nothing.
bool Meshable(const Model& model, const Ribbon& ribbon) {
  return ribbon.bone < model.inverseBind.size() && ribbon.width > 0.0f && ribbon.length > 0.0f;
}

// Segment 0 is opaque; the rest fade as cos^2 of their middle along a quarter turn.
float SegmentAlpha(uint32_t k) {
  if (k == 0) return 1.0f;
  // The half-segment offset samples each quad's middle: segment 1 takes cos^2 of 1.5/64 of a
  // quarter turn, about 0.9986, and segment 63 about 0.00015.
  const float c = std::cos((static_cast<float>(k) + 0.5f) / 64.0f * 1.5707963f);
  return c * c;
}

void Widen(Model& model, const std::array<float, 3>& p) {
  for (size_t a = 0; a < 3; ++a) {
    model.boundsMin[a] = std::min(model.boundsMin[a], p[a]);
    model.boundsMax[a] = std::max(model.boundsMax[a], p[a]);
  }
}

void MeshRibbon(Model& model, const Ribbon& ribbon, float s, float c, float lengthScale,
                float baseWidth) {
  // The inverse of the bone's inverse bind matrix places a point of the bone's frame.
  const Mat4 bindPose = common::AffineInverse(model.inverseBind[ribbon.bone]);
  // The strip lies in the bone's x-z plane, so the bone's y axis carried into the model frame is
  // the normal every strip vertex shares.
  const std::array<float, 3> normal = common::TransformVector(bindPose, {0.0f, 1.0f, 0.0f});
  // One lookup entry serves all 64 regions of this ribbon; each region names it with a bone count
  // of 1, and weight 255 on index 0 binds every vertex fully to it.
  const auto lookup = static_cast<uint16_t>(model.boneLookup.size());
  model.boneLookup.push_back(static_cast<uint16_t>(ribbon.bone));

  for (uint32_t k = 0; k < kSegments; ++k) {
    const auto firstVertex = static_cast<uint32_t>(model.vertices.size());
    const auto firstIndex = static_cast<uint32_t>(model.faces.size());
    const auto region = static_cast<uint16_t>(model.regions.size());
    for (uint32_t e = 0; e < 2; ++e) {  // two ends of two sides: kSegmentVertices
      const float tau = static_cast<float>(k + e) / 64.0f;
      for (float side : {-0.5f, 0.5f}) {
        // Width runs from baseWidth times the ribbon width at the bone (tau 0) to the full width
        // at the tip: with baseWidth 0.5 a strip starts half as wide.
        const float a = side * ribbon.width * (baseWidth + (1.0f - baseWidth) * tau);
        const float d = tau * ribbon.length * lengthScale;
        Vertex v;
        // The across offset a and along offset d are turned by the tilt in the x-z plane: tilt 0
        // runs the strip along z, tilt 90 (c 0, s 1) gives x = d, z = -a.
        v.position = common::TransformPoint(bindPose, {c * a + s * d, 0.0f, -s * a + c * d});
        v.weights = {255, 0, 0, 0};
        v.normal = normal;
        v.uv0 = {tau * lengthScale, side < 0.0f ? 0.0f : 1.0f};
        v.uv1 = v.uv0;
        Widen(model, v.position);
        model.vertices.push_back(v);
        model.vertexRegion.push_back(region);
      }
    }
    model.faces.insert(model.faces.end(), std::begin(kQuadFaces), std::end(kQuadFaces));
    // Faces count from the region's first vertex, so the same six entries of kQuadFaces serve
    // every quad.
    model.regions.push_back(Region{firstVertex, 4, firstIndex, 6, 1, lookup});
    model.batches.push_back(Batch{region, ribbon.material, SegmentAlpha(k)});
  }
  if (ribbon.material < model.materials.size()) model.materials[ribbon.material].ribbonStrip = 1;
}

}  // namespace

void RibbonsToMesh(Model& model, float tilt, float lengthScale, float baseWidth) {
  const float theta = tilt * std::numbers::pi_v<float> / 180.0f;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  if (lengthScale <= 0.0f) lengthScale = 1.0f;
  if (baseWidth <= 0.0f) baseWidth = 1.0f;
  for (const Ribbon& ribbon : model.ribbons) {
    if (Meshable(model, ribbon)) MeshRibbon(model, ribbon, s, c, lengthScale, baseWidth);
  }
  // Ribbons that were not meshable are dropped too, leaving the model with no ribbons.
  model.ribbons.clear();
}

MeshedCounts CountsAfterMeshing(const Model& model) {
  const auto meshed = static_cast<uint64_t>(std::count_if(
      model.ribbons.begin(), model.ribbons.end(), [&model](const Ribbon& r) { return Meshable(model, r); }));
  return {model.vertices.size() + meshed * kSegments * kSegmentVertices,
          model.faces.size() + meshed * kSegments * std::size(kQuadFaces)};
}

}  // namespace qvt::modern::assets::m3
