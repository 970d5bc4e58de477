#pragma once
// An M3 model in memory, as every step of the M3-to-legacy conversion shares it: geometry
// and bounds already carried into the legacy frame by the caller's import matrix, bones
// with their rest values as the file holds them, materials, particle and ribbon emitters.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "models/m3_reader.h"
#include "models/mat4.h"

namespace qvt::modern::assets::m3 {

using common::Mat4;

struct Vertex {
  std::array<float, 3> position{};       // import frame
  std::array<uint8_t, 4> weights{};      // as stored
  std::array<uint8_t, 4> boneIndices{};  // counted from the region's firstBoneLookup
  std::array<float, 3> normal{};         // import frame, not renormalised
  std::array<float, 2> uv0{};
  std::array<float, 2> uv1{};
};

struct Region {
  uint32_t firstVertex = 0;
  uint32_t vertexCount = 0;
  uint32_t firstIndex = 0;
  uint32_t indexCount = 0;
  uint16_t boneCount = 0;
  uint16_t firstBoneLookup = 0;
};

struct Batch {
  uint16_t region = 0;
  uint32_t material = 0;  // index into Model::materials
  float alpha = 1.0f;
};

struct Material {
  uint32_t blend = 0;    // the M3 blend mode
  std::string bitmap;    // texture path
  uint32_t uvAnim = 0;   // animation id of the bitmap layer's UV animation; 0 when none
  float scrollU = 0.0f;  // UV scroll rate, units per millisecond
  float scrollV = 0.0f;
  uint8_t ribbonStrip = 0;  // set on the materials of ribbons meshed as strips
};

struct BoneRec {
  std::string name;
  int16_t parent = 0;  // negative for a root
  uint32_t translationAnim = 0;
  uint32_t rotationAnim = 0;
  uint32_t scaleAnim = 0;
  std::array<float, 3> translation{};  // rest values in the file's frame
  std::array<float, 4> rotation{};     // x, y, z, w
  std::array<float, 3> scale{};
};

struct Emitter {
  uint32_t bone = 0;
  uint32_t material = 0;  // index into Model::materials
  std::string bitmap;
  float speed1 = 0.0f;
  float speed2 = 0.0f;
  float lifespan1 = 0.0f;
  float lifespan2 = 0.0f;
  float angleX = 0.0f;  // degrees
  float angleY = 0.0f;
  float spreadX = 0.0f;
  float spreadY = 0.0f;
  float gravity = 0.0f;
  float scaleMidTime = 0.0f;
  float colorMidTime = 0.0f;
  float alphaMidTime = 0.0f;
  std::array<float, 3> scales{};                   // start, middle, end
  std::array<std::array<uint8_t, 4>, 3> colors{};  // start, middle, end; blue, green, red, alpha
  float rate = 0.0f;
  uint32_t rateAnim = 0xFFFFFFFF;
  float length = 0.0f;
  float width = 0.0f;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint8_t cellStart = 0;
  uint8_t cellEnd = 0;
};

struct Ribbon {
  uint32_t bone = 0;
  uint32_t material = 0;  // index into Model::materials
  std::string bitmap;
  float width = 0.0f;
  float length = 0.0f;
};

struct Model {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> vertexRegion;  // region of each vertex; 0 for a vertex in none
  std::vector<uint16_t> faces;         // relative to the region's first vertex
  std::vector<Region> regions;
  std::vector<Batch> batches;
  std::vector<Material> materials;
  std::vector<BoneRec> bones;
  std::vector<Mat4> inverseBind;  // per bone, composed with the inverse import matrix
  std::vector<uint16_t> boneLookup;
  std::vector<Emitter> emitters;
  std::vector<Ribbon> ribbons;
  std::array<float, 3> boundsMin{};
  std::array<float, 3> boundsMax{};
  float radius = 0.0f;
};

// Regions of a real model partition its vertices. The reader scales a vertex once for every
// region that covers it (and the skin writer walks every region's vertices again), so
// regions that overlap many times over would cost the product of two counts: a model
// whose regions together cover more vertices than this is refused before any is walked.
constexpr uint64_t RegionCoverageBudget(uint64_t vertexCount) { return 4 * vertexCount + 65536; }

// Why ParseModel refused a file whose container opened.
struct ParseRefusal {
  bool regionsOverBudget = false;
  uint64_t coveredVertices = 0;  // summed over all regions, counted before any is walked
};

// Reads the M3 file into the empty `model`, carrying positions, normals, bounds and inverse
// bind matrices into the frame of `importMatrix`. False, with the model untouched, when the
// container does not open (bad header, table or root, or a root record shorter than 656
// bytes), or when its regions cover more than RegionCoverageBudget vertices (then
// `refusal`, when given, says so); damaged records otherwise leave their parts empty.
bool ParseModel(const uint8_t* data, size_t size, const Mat4& importMatrix, Model& model,
                ParseRefusal* refusal = nullptr);

// The first non-empty bitmap path among the layers of the material record at `material`,
// taken in the order of `slots`; `layerOffset`, when given, receives the offset of that
// layer record. Empty when no listed layer has a path.
std::string MaterialImage(const Reader& reader, uint64_t material,
                          std::initializer_list<uint32_t> slots, uint64_t* layerOffset = nullptr);

}  // namespace qvt::modern::assets::m3
