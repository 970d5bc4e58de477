// Render-batch boxes taken from a range structure must be the boxes a walk over each batch's
// vertices gives: the walk below is the rule (NaN vertices skipped, floor of the minima,
// ceil of the maxima clamped to i16, the box kept when no vertex counts).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fixtures/wmo_builder.h"
#include "formats/chunk_reader.h"
#include "world/range_bounds.h"
#include "world/wmo_group.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;
using fixtures::wmo::Batch;
using fixtures::wmo::Batches;
using fixtures::wmo::Vertices;
using Vertex = std::array<float, 3>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

int16_t Clamped(float v) {
  if (v <= -32768.0f) return -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<int16_t>(v);
}

// The batch as the walk over its vertices leaves it (flag 0x02 handled as the repair does).
Batch Walked(Batch b, const std::vector<Vertex>& vertices) {
  bool recompute = b.box == std::array<int16_t, 6>{};
  if ((b.flags & 0x02) != 0) {
    b.material = static_cast<uint8_t>(b.box[5]);
    b.flags = 0;
    recompute = true;
  }
  if (!recompute || b.firstVertex > b.lastVertex || b.firstVertex >= vertices.size()) return b;
  Vertex lo = {kInf, kInf, kInf}, hi = {-kInf, -kInf, -kInf};
  bool any = false;
  for (size_t v = b.firstVertex; v <= std::min<size_t>(b.lastVertex, vertices.size() - 1); ++v) {
    if (std::isnan(vertices[v][0]) || std::isnan(vertices[v][1]) || std::isnan(vertices[v][2])) continue;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], vertices[v][a]);
      hi[a] = std::max(hi[a], vertices[v][a]);
    }
    any = true;
  }
  if (!any) return b;
  for (int a = 0; a < 3; ++a) {
    b.box[a] = Clamped(std::floor(lo[a]));
    b.box[a + 3] = Clamped(std::ceil(hi[a]));
  }
  return b;
}

struct Lcg {
  uint32_t x;
  uint32_t Below(uint32_t n) { return ((x = x * 1664525u + 1013904223u) >> 8) % n; }
};

// Vertices with the values the rule treats specially between ordinary ones.
std::vector<Vertex> AwkwardVertices(uint32_t count, Lcg& rng) {
  const float special[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, -0.5f, 40000.2f, -40000.0f, 32767.5f, -32768.5f};
  std::vector<Vertex> vertices(count);
  for (Vertex& v : vertices) {
    for (float& c : v) {
      c = rng.Below(5) == 0 ? special[rng.Below(std::size(special))]
                            : static_cast<float>(rng.Below(200001)) / 8.0f - 12500.0f;
    }
  }
  return vertices;
}

TEST(BatchBoxes, OverlappingRandomRangesMatchTheWalk) {
  for (const uint32_t vertexCount : {1u, 2u, 7u, 64u, 1000u}) {
    Lcg rng{vertexCount};
    const std::vector<Vertex> vertices = AwkwardVertices(vertexCount, rng);
    std::vector<Batch> batches;
    for (int i = 0; i < 400; ++i) {
      Batch b;
      b.firstVertex = static_cast<uint16_t>(rng.Below(vertexCount + 3));
      b.lastVertex = static_cast<uint16_t>(rng.Below(8) == 0 ? 65535 : rng.Below(vertexCount + 3));
      if (rng.Below(3) == 0) b.box = {1, 2, 3, 4, 5, static_cast<int16_t>(rng.Below(30))};
      b.flags = static_cast<uint8_t>(rng.Below(2) == 0 ? 0x02 : 0x04 * rng.Below(2));
      b.material = static_cast<uint8_t>(i);
      batches.push_back(b);
    }
    ByteVec bytes = Batches(batches);
    const ByteVec points = Vertices(vertices);
    FixMobaChunk(bytes.data(), static_cast<uint32_t>(bytes.size()), points.data(), static_cast<uint32_t>(points.size()));
    std::vector<Batch> expected;
    for (const Batch& b : batches) expected.push_back(Walked(b, vertices));
    ASSERT_EQ(bytes, Batches(expected)) << vertexCount << " vertices";
  }
}

// The shape of a hostile group, scaled down: every batch spans every vertex with a zero box.
TEST(BatchBoxes, EveryBatchOverEveryVertex) {
  const ByteVec group = fixtures::wmo::OverlappingBatchGroup(500, 300);
  ByteVec out;
  ASSERT_TRUE(TranslateWmoGroup(group, out));
  const auto sub = [](const ByteVec& file, const char* letters) {
    const ByteVec mogp = test::wmo::ChunkData(file, "MOGP");
    return test::wmo::ChunkData(ByteVec(mogp.begin() + 68, mogp.end()), letters);
  };
  const ByteVec movt = sub(group, "MOVT");
  std::vector<Vertex> vertices(movt.size() / 12);
  std::memcpy(vertices.data(), movt.data(), movt.size());
  const Batch walked = Walked(Batch{.lastVertex = 499}, vertices);
  ASSERT_NE(walked.box, (std::array<int16_t, 6>{}));
  EXPECT_EQ(sub(out, "MOBA"), Batches(std::vector<Batch>(300, walked)));
}

// The first queries are walked; once they have walked twice the points, the rest are looked
// up in the tree, with the same answers.
TEST(RangeBounds, WalkedAndLookedUpRangesAgree) {
  const ByteVec points = Vertices({{kNaN, 0, 0}, {1, 2, 3}, {0, 0, kNaN}, {-kInf, kInf, 5}});
  struct Query {
    uint32_t first, last;
    bool found;
    std::array<float, 6> box;
  } const queries[] = {
      {0, 0, false, {}},
      {2, 2, false, {}},
      {2, 1, false, {}},
      {0, 4, false, {}},  // past the last point
      {0, 3, true, {-kInf, 2, 3, 1, kInf, 5}},
      {3, 3, true, {-kInf, kInf, 5, -kInf, kInf, 5}},  // one point at +inf in y still counts
      {1, 2, true, {1, 2, 3, 1, 2, 3}},
  };
  RangeBounds bounds(points.data(), 4);
  for (int pass = 0; pass < 3; ++pass) {
    for (const Query& q : queries) {
      RangeBounds::Box box{};
      ASSERT_EQ(bounds.Bounds(q.first, q.last, box), q.found) << pass << ": " << q.first << ".." << q.last;
      const std::array<float, 6> got = {box.lo[0], box.lo[1], box.lo[2], box.hi[0], box.hi[1], box.hi[2]};
      EXPECT_EQ(got, q.box) << pass << ": " << q.first << ".." << q.last;
    }
  }
}

}  // namespace
}  // namespace qvt::modern::assets::wmo
