/*
 * Builds the legacy skin file for an M3 model. It starts with a SKIN tag, five count/offset pairs
 * and a largest bone count, followed by five 16-byte-aligned blocks: vertex lookup, face indexes,
 * bone indexes, submeshes and texture units. The block lambda pads the output, then patches the
 * next pair with the count and the current size, so each block must be written right after its
 * call and in field order. Face indexes are made absolute by adding the first vertex of the region
 * that owns them, as found by FaceOwners. FitsLegacySkin checks the same sums and counts against
 * 16 bits.
 */
#include "models/m2_skin.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"
#include "models/m3_colours.h"

namespace qvt::modern::assets::m3 {

using common::ByteWriter;

namespace {

// 4-byte tag, five 8-byte pairs and one u32; used only in the Reserve estimate.
constexpr uint32_t kHeaderSize = 48;
// The largest bone count written is at least 21, even when every region has fewer bones.
constexpr uint32_t kMinLargestBoneCount = 21;
constexpr uint32_t kNoRegion = 0xFFFFFFFF;

// The region whose index range covers each face entry; the later region wins where ranges
// overlap. Regions are painted last to first, each index once (a skip list of unpainted
// indexes keeps it linear however the ranges overlap).
std::vector<uint32_t> FaceOwners(const Model& model) {
  const size_t n = model.faces.size();
  std::vector<uint32_t> owner(n, kNoRegion);
  std::vector<size_t> next(n + 1);
  std::iota(next.begin(), next.end(), size_t{0});
  // Returns the first unpainted index at or after i (n when none is left), and repoints every
  // index on the path straight to it.
  const auto find = [&next](size_t i) {
    size_t root = i;
    while (next[root] != root) root = next[root];
    while (next[i] != root) {
      const size_t up = next[i];
      next[i] = root;
      i = up;
    }
    return root;
  };
  // The later region paints first, so earlier regions skip its indexes. With region 0 over 0..5
  // and region 1 over 3..8, region 1 takes 3..8 and region 0 only 0..2.
  for (size_t r = model.regions.size(); r-- > 0;) {
    const Region& region = model.regions[r];
    const uint64_t begin = region.firstIndex;
    // Ranges are clipped to the face count; a range starting past the end finds n and paints
    // nothing.
    const uint64_t end = std::min<uint64_t>(begin + region.indexCount, n);
    for (size_t i = find(std::min<uint64_t>(begin, n)); i < end; i = find(i)) {
      owner[i] = static_cast<uint32_t>(r);
      // A painted index links to its successor, so later finds jump over it.
      next[i] = i + 1;
    }
  }
  return owner;
}

struct SubmeshShape {
  uint16_t influences = 1;
  std::array<float, 3> centre{};
  float radius = 0.0f;
};

// influences is the largest number of nonzero weights on any vertex in range, at least 1. The
// radius is the distance of the farthest vertex from the centre. A region with no vertices gets a
// centre of 0 and a radius of 0.
SubmeshShape ShapeOf(const Model& model, const Region& region) {
  SubmeshShape shape;
  const uint64_t begin = std::min<uint64_t>(region.firstVertex, model.vertices.size());
  const uint64_t end = std::min<uint64_t>(begin + region.vertexCount, model.vertices.size());
  std::array<float, 3> sum{};
  for (uint64_t i = begin; i < end; ++i) {
    const Vertex& v = model.vertices[i];
    const auto used = static_cast<uint16_t>(std::count_if(v.weights.begin(), v.weights.end(),
                                                          [](uint8_t w) { return w != 0; }));
    shape.influences = std::max(shape.influences, used);
    for (size_t c = 0; c < 3; ++c) sum[c] += v.position[c];
  }
  const float count = region.vertexCount == 0 ? 1.0f : static_cast<float>(region.vertexCount);
  for (size_t c = 0; c < 3; ++c) shape.centre[c] = sum[c] / count;
  float largest = 0.0f;
  for (uint64_t i = begin; i < end; ++i) {
    float sq = 0.0f;
    for (size_t c = 0; c < 3; ++c) {
      const float d = model.vertices[i].position[c] - shape.centre[c];
      sq += d * d;
    }
    largest = std::max(largest, sq);
  }
  shape.radius = std::sqrt(largest);
  return shape;
}

}  // namespace

void BuildSkin(const Model& model, std::vector<uint8_t>& out) {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  w.Reserve(kHeaderSize + model.vertices.size() * 6 + model.faces.size() * 2 +
            model.regions.size() * 48 + model.batches.size() * 24 + 80);
  w.Tag(common::ForwardTag("SKIN"));
  size_t fields[5];
  // fields[i] keeps the position of each count; its offset sits 4 bytes later.
  for (size_t& f : fields) {
    f = w.PlaceholderU32();
    w.PlaceholderU32();
  }
  const size_t largestAt = w.PlaceholderU32();
  const auto block = [&](size_t field, uint32_t count) {
    w.PadTo(16);
    w.PatchU32(fields[field], count);
    w.PatchU32(fields[field] + 4, static_cast<uint32_t>(w.Size()));
  };

  block(0, static_cast<uint32_t>(model.vertices.size()));
  // The vertex lookup is the identity: entry i names vertex i.
  for (size_t i = 0; i < model.vertices.size(); ++i) w.U16(static_cast<uint16_t>(i));

  block(1, static_cast<uint32_t>(model.faces.size()));
  const std::vector<uint32_t> owners = FaceOwners(model);
  for (size_t i = 0; i < model.faces.size(); ++i) {
    const uint32_t r = owners[i];
    // A face index with no owning region is written unchanged. Otherwise, local index 7 in a
    // region with firstVertex 100 becomes 107.
    w.U16(static_cast<uint16_t>(r == kNoRegion ? model.faces[i] : model.faces[i] + model.regions[r].firstVertex));
  }

  block(2, static_cast<uint32_t>(model.vertices.size()));
  for (const Vertex& v : model.vertices) {
    // A bone index whose weight is 0 is written as 0.
    for (size_t k = 0; k < 4; ++k) w.U8(v.weights[k] != 0 ? v.boneIndices[k] : uint8_t{0});
  }

  block(3, static_cast<uint32_t>(model.regions.size()));
  uint32_t largestBones = kMinLargestBoneCount;
  for (const Region& region : model.regions) {
    const SubmeshShape shape = ShapeOf(model, region);
    w.U16(0);
    w.U16(0);
    w.U16(static_cast<uint16_t>(region.firstVertex));
    w.U16(static_cast<uint16_t>(region.vertexCount));
    w.U16(static_cast<uint16_t>(region.firstIndex));
    w.U16(static_cast<uint16_t>(region.indexCount));
    // A region with no bones is written with a bone count of 1.
    w.U16(region.boneCount == 0 ? 1 : region.boneCount);
    w.U16(region.firstBoneLookup);
    w.U16(shape.influences);
    w.U16(0);
    // The same centre is written twice.
    for (int copy = 0; copy < 2; ++copy) {
      for (const float c : shape.centre) w.F32(c);
    }
    w.F32(shape.radius);
    largestBones = std::max<uint32_t>(largestBones, region.boneCount);
  }

  block(4, static_cast<uint32_t>(model.batches.size()));
  const ColourTable colours(model);
  for (const Batch& batch : model.batches) {
    w.U8(0);
    w.U8(0);
    w.U16(0);
    w.U16(batch.region);
    w.U16(batch.region);
    // The batch's alpha is written as its index in the shared colour table.
    w.U16(static_cast<uint16_t>(colours.Index(batch.alpha)));
    w.U16(static_cast<uint16_t>(batch.material));
    w.U16(0);
    w.U16(1);
    w.U16(static_cast<uint16_t>(batch.material));
    w.U16(0);
    w.U16(0);
    w.U16(static_cast<uint16_t>(batch.material));
  }
  // Patched only after every region has been seen.
  w.PatchU32(largestAt, largestBones);
  out = std::move(bytes);
}

// Checks every value that BuildSkin narrows to 16 bits, using the same FaceOwners result for the
// face sums.
bool FitsLegacySkin(const Model& model) {
  constexpr uint64_t kMax = 0xFFFF;
  if (model.vertices.size() > kMaxLegacySkinVertices) return false;
  for (const Region& r : model.regions) {
    if (r.firstVertex > kMax || r.vertexCount > kMax || r.firstIndex > kMax || r.indexCount > kMax) {
      return false;
    }
  }
  const std::vector<uint32_t> owners = FaceOwners(model);
  for (size_t i = 0; i < model.faces.size(); ++i) {
    if (owners[i] != kNoRegion &&
        static_cast<uint64_t>(model.faces[i]) + model.regions[owners[i]].firstVertex > kMax) {
      return false;
    }
  }
  const ColourTable colours(model);
  // 0xFFFF means "no colour", so the last usable index is 0xFFFE.
  if (colours.Alphas().size() > kMax) return false;
  for (const Batch& b : model.batches) {
    // The material is checked because BuildSkin writes batch.material into three u16 fields.
    if (b.material > kMax) return false;
  }
  return true;
}

}  // namespace qvt::modern::assets::m3
