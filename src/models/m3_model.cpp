#include "models/m3_model.h"

#include <algorithm>
#include <cstring>

namespace qvt::modern::assets::m3 {

using common::ByteReader;

namespace {

// The model reader's reference rule: an index outside the table names an empty array.
constexpr BadIndex kRule = BadIndex::kEmpty;

// The root fields this reader uses end with the inverse-bind reference at 0x288.
constexpr uint64_t kRootSize = 0x290;

constexpr uint64_t kBoneSize = 160;
constexpr uint64_t kDivisionSize = 32;
constexpr uint64_t kRegionSize = 48;
constexpr uint64_t kBatchSize = 14;
constexpr uint64_t kMapEntrySize = 8;
constexpr uint64_t kMaterialSize = 340;
constexpr uint64_t kLayerSize = 196;
constexpr uint64_t kEmitterSize = 1496;
constexpr uint64_t kRibbonSize = 760;
constexpr uint64_t kMatrixSize = 64;

constexpr uint32_t kEmitterVersion = 24;
constexpr uint32_t kRibbonVersion = 9;

constexpr uint32_t kVertexExtraWord = 0x200;
constexpr uint32_t kVertexExtraUvs[] = {0x40000, 0x80000, 0x100000};

// Field reads inside one record already known to lie inside the file.
struct Record {
  ByteReader r;
  explicit Record(ByteView bytes) : r(bytes) {}
  uint32_t U32(uint64_t at) { return r.U32At(at); }
  uint16_t U16(uint64_t at) { return r.U16At(at); }
  int16_t I16(uint64_t at) { return r.I16At(at); }
  uint8_t U8(uint64_t at) { return r.U8At(at); }
  float F32(uint64_t at) { return r.F32At(at); }
  std::array<float, 3> F32x3(uint64_t at) { return {F32(at), F32(at + 4), F32(at + 8)}; }
};

// The i-th element of `count` elements of `size` bytes in `array`.
ByteView Element(ByteView array, size_t i, uint64_t size) {
  return array.subspan(static_cast<size_t>(i * size), static_cast<size_t>(size));
}

size_t Count(ByteView array, uint64_t size) { return static_cast<size_t>(array.size() / size); }

uint32_t VertexStride(uint32_t flags) {
  uint32_t stride = 32;
  if (flags & kVertexExtraWord) stride += 4;
  for (uint32_t bit : kVertexExtraUvs) {
    if (flags & bit) stride += 4;
  }
  return stride;
}

bool HasExtraUvs(uint32_t flags) {
  return (flags & (kVertexExtraUvs[0] | kVertexExtraUvs[1] | kVertexExtraUvs[2])) != 0;
}

float NormalComponent(uint8_t b) { return static_cast<float>(b) / 255.0f * 2.0f - 1.0f; }

float UvComponent(const uint8_t* p) {
  return static_cast<float>(static_cast<int16_t>(common::LoadU16LE(p)));
}

class ModelParser {
 public:
  ModelParser(const Reader& reader, const Mat4& importMatrix, Model& model)
      : reader_(reader), import_(importMatrix), model_(model), root_(RootView()) {}

  // The vertices the region walk would visit, summed over all regions.
  uint64_t CoveredVertices() const {
    const ByteView division = FirstDivision();
    if (division.empty()) return 0;
    const uint64_t vertexCount = VertexCount();
    const ByteView regions = ArrayOf(RefIn(division, 12), kRegionSize);
    uint64_t covered = 0;
    for (size_t i = 0; i < Count(regions, kRegionSize); ++i) {
      Record r(Element(regions, i, kRegionSize));
      const uint64_t first = r.U32(8);
      const uint64_t end = std::min<uint64_t>(first + r.U32(12), vertexCount);
      if (end > first) covered += end - first;
    }
    return covered;
  }

  uint64_t VertexCount() const {
    return Count(ArrayOf(RootRef(0x64), 1), VertexStride(Record(root_).U32(0x60)));
  }

  void Run() {
    Bounds();
    Bones();
    InverseBinds();
    model_.boneLookup = U16Array(RootRef(0x7C));
    Vertices();
    const ByteView division = FirstDivision();
    if (!division.empty()) model_.faces = U16Array(reader_.RefAt(Offset(division)));
    Regions(division);
    Materials();
    Batches(division);
    Emitters();
    Ribbons();
  }

 private:
  ByteView RootView() const { return reader_.Bytes().subspan(reader_.Root(), kRootSize); }
  uint64_t Offset(ByteView inside) const {
    return static_cast<uint64_t>(inside.data() - reader_.Bytes().data());
  }
  Ref RootRef(uint64_t at) const { return reader_.RefAt(reader_.Root() + at); }
  Ref RefIn(ByteView record, uint64_t at) const { return reader_.RefAt(Offset(record) + at); }
  ByteView ArrayOf(Ref ref, uint64_t size) const { return reader_.Array(ref, size, kRule); }

  std::vector<uint16_t> U16Array(Ref ref) const {
    const ByteView bytes = ArrayOf(ref, 2);
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = common::LoadU16LE(bytes.data() + 2 * i);
    return out;
  }

  void Bounds() {
    Record root(root_);
    const std::array<float, 3> lo = root.F32x3(0x88);
    const std::array<float, 3> hi = root.F32x3(0x94);
    for (int corner = 0; corner < 8; ++corner) {
      const std::array<float, 3> p = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                                      (corner & 4) ? hi[2] : lo[2]};
      const std::array<float, 3> q = common::TransformPoint(import_, p);
      for (size_t a = 0; a < 3; ++a) {
        model_.boundsMin[a] = corner == 0 ? q[a] : std::min(model_.boundsMin[a], q[a]);
        model_.boundsMax[a] = corner == 0 ? q[a] : std::max(model_.boundsMax[a], q[a]);
      }
    }
    model_.radius = root.F32(0xA0);
  }

  void Bones() {
    const ByteView bones = ArrayOf(RootRef(0x50), kBoneSize);
    model_.bones.resize(Count(bones, kBoneSize));
    for (size_t i = 0; i < model_.bones.size(); ++i) {
      const ByteView bytes = Element(bones, i, kBoneSize);
      Record b(bytes);
      BoneRec& bone = model_.bones[i];
      bone.name = reader_.String(RefIn(bytes, 4));
      bone.parent = b.I16(20);
      bone.translationAnim = b.U32(28);
      bone.translation = b.F32x3(32);
      bone.rotationAnim = b.U32(64);
      bone.rotation = {b.F32(68), b.F32(72), b.F32(76), b.F32(80)};
      bone.scaleAnim = b.U32(108);
      bone.scale = b.F32x3(112);
    }
  }

  void InverseBinds() {
    const ByteView matrices = ArrayOf(RootRef(0x288), kMatrixSize);
    const Mat4 toFile = common::AffineInverse(import_);
    model_.inverseBind.resize(Count(matrices, kMatrixSize));
    for (size_t i = 0; i < model_.inverseBind.size(); ++i) {
      Record m(Element(matrices, i, kMatrixSize));
      Mat4 fileMatrix;
      for (size_t k = 0; k < 16; ++k) fileMatrix.m[k] = m.F32(4 * k);
      model_.inverseBind[i] = common::Multiply(toFile, fileMatrix);
    }
  }

  void Vertices() {
    const uint32_t flags = Record(root_).U32(0x60);
    const uint32_t stride = VertexStride(flags);
    const uint64_t uvAt = (flags & kVertexExtraWord) ? 28 : 24;
    const bool extraUvs = HasExtraUvs(flags);
    const ByteView data = ArrayOf(RootRef(0x64), 1);
    model_.vertices.resize(VertexCount());
    // The whole array lies inside the file, so each vertex is read with the kit's unchecked
    // loads (this loop dominates the parse).
    // The normal of a byte, b / 255 x 2 - 1, for all 256 bytes.
    std::array<float, 256> normal;
    for (size_t b = 0; b < normal.size(); ++b) normal[b] = NormalComponent(static_cast<uint8_t>(b));
    const uint8_t* p = data.data();
    for (Vertex& vertex : model_.vertices) {
      vertex.position = common::TransformPoint(
          import_, {common::LoadF32LE(p), common::LoadF32LE(p + 4), common::LoadF32LE(p + 8)});
      std::memcpy(vertex.weights.data(), p + 12, 4);
      std::memcpy(vertex.boneIndices.data(), p + 16, 4);
      vertex.normal =
          common::TransformVector(import_, {normal[p[20]], normal[p[21]], normal[p[22]]});
      vertex.uv0 = {UvComponent(p + uvAt), UvComponent(p + uvAt + 2)};
      if (extraUvs) vertex.uv1 = {UvComponent(p + uvAt + 4), UvComponent(p + uvAt + 6)};
      p += stride;
    }
  }

  // The first division record, or an empty view when there is none inside the file.
  ByteView FirstDivision() const {
    const Ref ref = RootRef(0x70);
    const RefEntry* entry = reader_.Entry(ref.index);
    if (ref.count == 0 || entry == nullptr) return {};
    return reader_.At().Array(entry->offset, 1, kDivisionSize);
  }

  void Regions(ByteView division) {
    const size_t vertexCount = model_.vertices.size();
    model_.vertexRegion.assign(vertexCount, 0);
    if (division.empty()) return;
    const ByteView regions = ArrayOf(RefIn(division, 12), kRegionSize);
    model_.regions.resize(Count(regions, kRegionSize));
    for (size_t i = 0; i < model_.regions.size(); ++i) {
      Record r(Element(regions, i, kRegionSize));
      Region& region = model_.regions[i];
      region.firstVertex = r.U32(8);
      region.vertexCount = r.U32(12);
      region.firstIndex = r.U32(16);
      region.indexCount = r.U32(20);
      region.boneCount = r.U16(24);
      region.firstBoneLookup = r.U16(26);
      const float scale = r.F32(40) * (1.0f / 32768.0f);
      const float offset = r.F32(44);
      const uint64_t end = std::min<uint64_t>(
          static_cast<uint64_t>(region.firstVertex) + region.vertexCount, vertexCount);
      for (uint64_t v = region.firstVertex; v < end; ++v) {
        Vertex& vertex = model_.vertices[static_cast<size_t>(v)];
        for (float* c : {&vertex.uv0[0], &vertex.uv0[1], &vertex.uv1[0], &vertex.uv1[1]}) {
          *c = *c * scale + offset;
        }
        model_.vertexRegion[static_cast<size_t>(v)] = static_cast<uint16_t>(i);
      }
    }
  }

  void Materials() {
    materialRecords_ = ArrayOf(RootRef(0x138), kMaterialSize);
    materialMap_ = ArrayOf(RootRef(0x12C), kMapEntrySize);
    model_.materials.resize(Count(materialRecords_, kMaterialSize));
    for (size_t i = 0; i < model_.materials.size(); ++i) {
      const ByteView record = Element(materialRecords_, i, kMaterialSize);
      Material& material = model_.materials[i];
      material.blend = Record(record).U32(20);
      uint64_t layer = 0;
      material.bitmap = MaterialImage(reader_, Offset(record), {0, 4}, &layer);
      if (!material.bitmap.empty()) material.uvAnim = reader_.At().U32At(layer + 192);
    }
  }

  // The material a material-map index selects: the entry's index when the entry exists,
  // names a standard material (type 1) and that material exists; else 0.
  uint32_t MappedMaterial(uint32_t mapIndex) const {
    if (mapIndex >= Count(materialMap_, kMapEntrySize)) return 0;
    Record entry(Element(materialMap_, mapIndex, kMapEntrySize));
    const uint32_t index = entry.U32(4);
    return entry.U32(0) == 1 && index < model_.materials.size() ? index : 0;
  }

  std::string MappedImage(uint32_t material) const {
    if (material >= model_.materials.size()) return {};
    return MaterialImage(reader_, Offset(Element(materialRecords_, material, kMaterialSize)),
                         {0, 8, 4});
  }

  void Batches(ByteView division) {
    if (division.empty()) return;
    const ByteView batches = ArrayOf(RefIn(division, 24), kBatchSize);
    model_.batches.resize(Count(batches, kBatchSize));
    for (size_t i = 0; i < model_.batches.size(); ++i) {
      Record b(Element(batches, i, kBatchSize));
      model_.batches[i].region = b.U16(4);
      model_.batches[i].material = MappedMaterial(b.U16(10));
    }
  }

  // The records of an emitter reference whose table entry carries `version`.
  ByteView VersionedArray(uint64_t at, uint32_t version, uint64_t size) const {
    const Ref ref = RootRef(at);
    const RefEntry* entry = reader_.Entry(ref.index);
    if (ref.count == 0 || entry == nullptr || entry->version != version) return {};
    return ArrayOf(ref, size);
  }

  void Emitters() {
    const ByteView records = VersionedArray(0x1BC, kEmitterVersion, kEmitterSize);
    model_.emitters.resize(Count(records, kEmitterSize));
    for (size_t i = 0; i < model_.emitters.size(); ++i) {
      Record r(Element(records, i, kEmitterSize));
      Emitter& e = model_.emitters[i];
      e.bone = r.U32(0);
      e.material = MappedMaterial(r.U32(4));
      e.bitmap = MappedImage(e.material);
      e.speed1 = r.F32(20);
      e.speed2 = r.F32(40);
      e.lifespan1 = r.F32(140);
      e.lifespan2 = r.F32(160);
      e.angleX = r.F32(60);
      e.angleY = r.F32(80);
      e.spreadX = r.F32(100);
      e.spreadY = r.F32(120);
      e.gravity = r.F32(184);
      e.scaleMidTime = r.F32(188);
      e.colorMidTime = r.F32(192);
      e.alphaMidTime = r.F32(196);
      e.scales = r.F32x3(228);
      for (size_t k = 0; k < 3; ++k) {
        for (size_t b = 0; b < 4; ++b) e.colors[k][b] = r.U8(300 + 20 * k + b);
      }
      e.rate = r.F32(412);
      e.rateAnim = r.U32(408);
      e.length = r.F32(436);
      e.width = r.F32(440);
      e.reserved1 = r.U32(444);
      e.reserved2 = r.U32(508);
      e.rows = r.U16(730);
      e.columns = r.U16(728);
      e.cellStart = r.U8(720);
      e.cellEnd = r.U8(721);
    }
  }

  void Ribbons() {
    const ByteView records = VersionedArray(0x1D4, kRibbonVersion, kRibbonSize);
    model_.ribbons.resize(Count(records, kRibbonSize));
    for (size_t i = 0; i < model_.ribbons.size(); ++i) {
      Record r(Element(records, i, kRibbonSize));
      Ribbon& ribbon = model_.ribbons[i];
      ribbon.bone = r.U32(0);
      ribbon.material = MappedMaterial(r.U32(4));
      ribbon.bitmap = MappedImage(ribbon.material);
      ribbon.width = r.F32(228);
      ribbon.length = r.F32(428);
    }
  }

  const Reader& reader_;
  const Mat4& import_;
  Model& model_;
  const ByteView root_;
  ByteView materialRecords_;
  ByteView materialMap_;
};

}  // namespace

std::string MaterialImage(const Reader& reader, uint64_t material,
                          std::initializer_list<uint32_t> slots, uint64_t* layerOffset) {
  for (uint32_t slot : slots) {
    const Ref ref = reader.RefAt(material + 52 + 12ull * slot);
    const RefEntry* entry = reader.Entry(ref.index);
    if (ref.count == 0 || entry == nullptr) continue;
    // One layer record; absent when it does not lie inside the file.
    if (!reader.At().Has(entry->offset, kLayerSize)) continue;
    std::string path = reader.String(reader.RefAt(entry->offset + 4));
    if (path.empty()) continue;
    if (layerOffset != nullptr) *layerOffset = entry->offset;
    return path;
  }
  return {};
}

bool ParseModel(const uint8_t* data, size_t size, const Mat4& importMatrix, Model& model,
                ParseRefusal* refusal) {
  Reader reader;
  if (!reader.Open(data, size)) return false;
  if (!reader.At().Has(reader.Root(), kRootSize)) return false;
  ModelParser parser(reader, importMatrix, model);
  const uint64_t covered = parser.CoveredVertices();
  if (covered > RegionCoverageBudget(parser.VertexCount())) {
    if (refusal != nullptr) *refusal = {true, covered};
    return false;
  }
  parser.Run();
  return true;
}

}  // namespace qvt::modern::assets::m3
