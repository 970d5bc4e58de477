/*
 * Checks RibbonsToMesh, which turns each ribbon of a Model into a 64-segment strip of quads,
 * appends it to the vertices, faces, regions, batches and bone lookup, and then empties the ribbon
 * list. The checks below show that the arguments after the model act as a tilt in degrees, a
 * length scale and a base-width scale. OneRibbon builds the smallest input: one identity inverse
 * bind, one material, and one ribbon on bone 0 with fields bone, material, bitmap, width and
 * length.
 */
#include "models/m3_ribbons.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qvt::modern::assets::m3 {
namespace {

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;

Model OneRibbon(float width = 2, float length = 64, uint32_t material = 0) {
  Model model;
  model.inverseBind.push_back(Mat4::Identity());
  model.materials.resize(1);
  model.ribbons.push_back(Ribbon{0, material, "r.dds", width, length});
  return model;
}

TEST(RibbonsToMesh, FirstSegmentGeometryAndUvs) {
  Model model = OneRibbon();
  // 64 segments × 4 vertices = 256; segment 0 spans z from 0 to 1 (64 / 64) and x ±1 (half of
  // width 2), with u = z / length = 1/64 and v running from 0 to 1 across the strip.
  RibbonsToMesh(model, 0, 1, 1);
  ASSERT_EQ(model.vertices.size(), 256u);
  const Float3 positions[] = {{-1, 0, 0}, {1, 0, 0}, {-1, 0, 1}, {1, 0, 1}};
  const Float2 uvs[] = {{0, 0}, {0, 1}, {0.015625f, 0}, {0.015625f, 1}};
  for (size_t i = 0; i < 4; ++i) {
    const Vertex& v = model.vertices[i];
    EXPECT_EQ(v.position, positions[i]) << i;
    EXPECT_EQ(v.uv0, uvs[i]) << i;
    EXPECT_EQ(v.uv1, uvs[i]) << i;
    EXPECT_EQ(v.normal, (Float3{0, 1, 0}));
    EXPECT_EQ(v.weights, (std::array<uint8_t, 4>{255, 0, 0, 0}));
    EXPECT_EQ(v.boneIndices, (std::array<uint8_t, 4>{}));
  }
  // The far end of the last segment, and the bounds around the strip.
  EXPECT_EQ(model.vertices[255].position, (Float3{1, 0, 64}));
  EXPECT_EQ(model.vertices[255].uv0, (Float2{1, 1}));
  EXPECT_EQ(model.boundsMin, (Float3{-1, 0, 0}));
  EXPECT_EQ(model.boundsMax, (Float3{1, 0, 64}));
  // The ribbon list is emptied and its material is marked as a strip.
  EXPECT_TRUE(model.ribbons.empty());
  EXPECT_EQ(model.materials[0].ribbonStrip, 1);
}

TEST(RibbonsToMesh, CountsRegionsBatchesAndFacesPerRibbon) {
  Model model = OneRibbon();
  model.vertices.resize(10);
  model.vertexRegion.resize(10);
  model.faces.resize(30);
  model.regions.resize(2);
  model.batches.resize(2);
  model.boneLookup = {7, 8, 9};
  RibbonsToMesh(model, 0, 1, 1);
  // The new parts follow the old ones: 256 vertices, 64 × 6 = 384 indices, and one region and one
  // batch per segment.
  EXPECT_EQ(model.vertices.size(), 10u + 256);
  EXPECT_EQ(model.vertexRegion.size(), 10u + 256);
  EXPECT_EQ(model.faces.size(), 30u + 384);
  EXPECT_EQ(model.regions.size(), 2u + 64);
  EXPECT_EQ(model.batches.size(), 2u + 64);
  // One lookup entry for bone 0, appended at index 3.
  EXPECT_EQ(model.boneLookup, (std::vector<uint16_t>{7, 8, 9, 0}));
  // Segment 5's region starts at vertex 10 + 5 × 4 and at index 30 + 5 × 6; faces count from the
  // region's first vertex, as segment 0's 0, 1, 2, 1, 3, 2 show.
  const Region& r = model.regions[2 + 5];
  EXPECT_EQ(std::tie(r.firstVertex, r.vertexCount, r.firstIndex, r.indexCount, r.boneCount,
                     r.firstBoneLookup),
            std::make_tuple(10u + 20, 4u, 30u + 30, 6u, uint16_t{1}, uint16_t{3}));
  EXPECT_EQ(std::vector<uint16_t>(model.faces.begin() + 30, model.faces.begin() + 36),
            (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
  // Region 2 + 5 = 7 is the one that segment's vertices and batch point at.
  EXPECT_EQ(model.vertexRegion[10 + 20], 7);
  EXPECT_EQ(model.batches[2 + 5].region, 7);
}

TEST(RibbonsToMesh, AlphaFadesAlongTheStrip) {
  Model model = OneRibbon();
  RibbonsToMesh(model, 0, 1, 1);
  ASSERT_EQ(model.batches.size(), 64u);
  EXPECT_EQ(model.batches[0].alpha, 1.0f);
  // Batch 0 is fully opaque; batch 1 is cos² of 1.5/64 of a quarter turn, about 0.99864, and batch
  // 63 is about 0.00015.
  const float c1 = std::cos(1.5f / 64.0f * 1.5707963f);
  EXPECT_EQ(model.batches[1].alpha, c1 * c1);
  EXPECT_NEAR(model.batches[1].alpha, 0.99864, 1e-5);
  EXPECT_NEAR(model.batches[63].alpha, 0.00015, 1e-5);
  for (size_t k = 1; k < 64; ++k) EXPECT_LT(model.batches[k].alpha, model.batches[k - 1].alpha);
}

TEST(RibbonsToMesh, BindPoseTiltAndScales) {
  // An inverse bind translating by -(5, 0, 0) puts the bone at +5.
  Model moved = OneRibbon();
  // at(3, 0) is the x translation in the fourth row, so the bind pose moves by +5: x = -1 becomes
  // 4 and vertex 3's x = 1 becomes 6.
  moved.inverseBind[0].at(3, 0) = -5;
  RibbonsToMesh(moved, 0, 1, 1);
  EXPECT_EQ(moved.vertices[0].position, (Float3{4, 0, 0}));
  EXPECT_EQ(moved.vertices[3].position, (Float3{6, 0, 1}));

  // Tilted by 90 degrees the strip runs along x and its width along z.
  Model tilted = OneRibbon();
  // At 90 degrees the far end at z = 64 swings to x = 64, and the half-width +1 along x lands at z
  // = -1.
  RibbonsToMesh(tilted, 90, 1, 1);
  const Float3 end = tilted.vertices[255].position;
  EXPECT_NEAR(end[0], 64, 1e-4);
  EXPECT_NEAR(end[2], -1, 1e-4);

  // Length scale 2 doubles the length and the u range; base width 0.5 halves the start.
  Model scaled = OneRibbon();
  // The length becomes 64 × 2 = 128 and u reaches 2; the start narrows to half-width 0.5 while the
  // far end keeps half-width 1.
  RibbonsToMesh(scaled, 0, 2, 0.5f);
  EXPECT_EQ(scaled.vertices[0].position, (Float3{-0.5f, 0, 0}));
  EXPECT_EQ(scaled.vertices[255].position, (Float3{1, 0, 128}));
  EXPECT_EQ(scaled.vertices[255].uv0, (Float2{2, 1}));

  // Length scales -3 and 0 and base widths 0 and -2 count as 1.
  Model plain = OneRibbon();
  RibbonsToMesh(plain, 0, 1, 1);
  // Each pair must match the default mesh vertex for vertex.
  for (const Float2 scales : {Float2{-3, 0}, Float2{0, -2}}) {
    Model odd = OneRibbon();
    RibbonsToMesh(odd, 0, scales[0], scales[1]);
    for (size_t i = 0; i < 256; ++i) {
      ASSERT_EQ(odd.vertices[i].position, plain.vertices[i].position) << scales[0] << " " << i;
      ASSERT_EQ(odd.vertices[i].uv0, plain.vertices[i].uv0) << scales[0] << " " << i;
    }
  }
}

TEST(RibbonsToMesh, SkipsBrokenRibbonsButRemovesThemAll) {
  // Ribbons on bone 1, which has no inverse bind, or with width 0 or length -1 are dropped; the
  // ribbon with material 5 still yields a strip whose batch keeps material 5, and no material is
  // added.
  Model model = OneRibbon();
  model.ribbons.push_back(Ribbon{1, 0, "", 2, 64});  // bone == inverse bind count
  model.ribbons.push_back(Ribbon{0, 0, "", 0, 64});
  model.ribbons.push_back(Ribbon{0, 0, "", 2, -1});
  model.ribbons.push_back(Ribbon{0, 5, "", 2, 64});  // material past the end
  RibbonsToMesh(model, 0, 1, 1);
  EXPECT_TRUE(model.ribbons.empty());
  // Two strips are made: one for the first ribbon and one for the material-5 ribbon.
  EXPECT_EQ(model.vertices.size(), 2u * 256);
  // Two ribbons on one bone: one lookup entry each.
  EXPECT_EQ(model.boneLookup, (std::vector<uint16_t>{0, 0}));
  // The second strip's regions use lookup entry 1.
  EXPECT_EQ(model.regions[64].firstBoneLookup, 1);
  EXPECT_EQ(model.batches[64].material, 5u);
  ASSERT_EQ(model.materials.size(), 1u);

  // A model without ribbons is left as it is: no parts are added and its bounds are not reset.
  Model none;
  none.vertices.resize(3);
  none.boundsMax = {1, 2, 3};
  RibbonsToMesh(none, 30, 1, 1);
  EXPECT_EQ(none.vertices.size(), 3u);
  EXPECT_TRUE(none.regions.empty() && none.boneLookup.empty());
  EXPECT_EQ(none.boundsMax, (Float3{1, 2, 3}));
}

TEST(RibbonsToMesh, NormalFollowsTheBoneRotation) {
  // Bone turned a quarter about z: its inverse bind turns back, the bind pose forward.
  Model model = OneRibbon();
  Mat4& ib = model.inverseBind[0];
  ib.at(0, 0) = 0, ib.at(0, 1) = -1, ib.at(1, 0) = 1, ib.at(1, 1) = 0;
  RibbonsToMesh(model, 0, 1, 1);
  // The bind pose turns the normal (0, 1, 0) to (-1, 0, 0) and moves vertex 1 from (1, 0, 0) to
  // (0, 1, 0).
  EXPECT_EQ(model.vertices[0].normal, (Float3{-1, 0, 0}));
  EXPECT_EQ(model.vertices[1].position, (Float3{0, 1, 0}));
}

}  // namespace
}  // namespace qvt::modern::assets::m3
