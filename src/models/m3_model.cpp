/*
 * Reads an M3 file into a `Model`. `ParseModel` opens a `Reader`, checks that the root record lies
 * inside the file, and builds a `ModelParser` over it. Before filling anything, it sums the
 * vertices the regions cover and refuses through `ParseRefusal` when that sum exceeds
 * `RegionCoverageBudget` of the vertex count. Otherwise `Run` fills the model in a fixed order.
 * Positions, normals and bounds pass through the import matrix, and inverse binds are combined
 * with its inverse. Materials are read before batches, emitters and ribbons because
 * `MappedMaterial` and `MappedImage` depend on the material records and count they leave behind.
 */
#include "models/m3_model.h"

#include <algorithm>
#include <cstring>

#include "formats/m3_layout.h"

namespace qvt::modern::assets::m3 {

using common::ByteReader;

namespace {

namespace layout = structure::m3;
namespace model = layout::model;
namespace vertex = layout::vertex;
namespace region = layout::region;
namespace bone = layout::bone;
namespace particle = layout::particle_emitter;
namespace ribbon = layout::ribbon_emitter;

// The model reader's reference rule: an index outside the table names an empty array.
constexpr BadIndex kRule = BadIndex::kEmpty;

// Field reads inside one record already known to lie inside the file.
struct Record {
  // Callers have already bounded the view, so the reader works at offsets relative to the record's
  // start.
  ByteReader r;
  explicit Record(ByteView bytes) : r(bytes) {}
  uint32_t U32(uint64_t at) { return r.U32At(at); }
  uint16_t U16(uint64_t at) { return r.U16At(at); }
  int16_t I16(uint64_t at) { return r.I16At(at); }
  uint8_t U8(uint64_t at) { return r.U8At(at); }
  float F32(uint64_t at) { return r.F32At(at); }
  // Three consecutive floats at `at`, `at + 4` and `at + 8`.
  std::array<float, 3> F32x3(uint64_t at) { return {F32(at), F32(at + 4), F32(at + 8)}; }
};

// The i-th element of `count` elements of `size` bytes in `array`.
ByteView Element(ByteView array, size_t i, uint64_t size) {
  // For example, with i = 2 and size = 16 this is bytes 32 to 47 of `array`. Callers keep i below
  // `Count` of the same array.
  return array.subspan(static_cast<size_t>(i * size), static_cast<size_t>(size));
}

// The count rounds down: a 100-byte array of 24-byte elements gives 4, and the trailing 4 bytes
// are ignored.
size_t Count(ByteView array, uint64_t size) { return static_cast<size_t>(array.size() / size); }

// The stride is the base size, plus the gap the extra word opens before the UVs, plus one UV pair
// for each extra-UV flag that is set.
uint32_t VertexStride(uint32_t flags) {
  uint32_t stride = vertex::kBaseSize;
  if (flags & vertex::kFlagExtraWord) stride += vertex::kUvsAfterExtraWord - vertex::kUvs;
  for (uint32_t bit : vertex::kFlagExtraUvs) {
    if (flags & bit) stride += vertex::kUvPairSize;
  }
  return stride;
}

// Any one of the three flags makes `Vertices` read a second UV pair into `uv1`; further pairs only
// widen the stride.
bool HasExtraUvs(uint32_t flags) {
  return (flags & (vertex::kFlagExtraUvs[0] | vertex::kFlagExtraUvs[1] | vertex::kFlagExtraUvs[2])) != 0;
}

// Maps 0 to -1 and 255 to 1; 128 gives about 0.0039, so there is no exact zero.
float NormalComponent(uint8_t b) { return static_cast<float>(b) / 255.0f * 2.0f - 1.0f; }

// The raw signed value, not yet scaled; `Regions` later multiplies it by the region's scale
// divided by 32768 and adds its offset.
float UvComponent(const uint8_t* p) {
  return static_cast<float>(static_cast<int16_t>(common::LoadU16LE(p)));
}

class ModelParser {
 public:
  // `root_` is taken in the initializer, so `ParseModel` must have confirmed the root record fits
  // before this runs. The reader, import matrix and model are held by reference and must outlive
  // the parser.
  ModelParser(const Reader& reader, const Mat4& importMatrix, Model& model)
      : reader_(reader), import_(importMatrix), model_(model), root_(RootView()) {}

  // The vertices the region walk would visit, summed over all regions.
  uint64_t CoveredVertices() const {
    // Each region's range is clamped to the vertex count, and overlapping ranges count each time,
    // so the sum can exceed the vertex count. With 100 vertices, a region starting at 90 with 20
    // vertices adds 10, and one starting at 120 adds 0.
    const ByteView division = FirstDivision();
    if (division.empty()) return 0;
    const uint64_t vertexCount = VertexCount();
    const ByteView regions = ArrayOf(RefIn(division, layout::division::kRegions), region::kSize);
    uint64_t covered = 0;
    for (size_t i = 0; i < Count(regions, region::kSize); ++i) {
      Record r(Element(regions, i, region::kSize));
      const uint64_t first = r.U32(region::kFirstVertex);
      const uint64_t end = std::min<uint64_t>(first + r.U32(region::kVertexCount), vertexCount);
      if (end > first) covered += end - first;
    }
    return covered;
  }

  uint64_t VertexCount() const {
    // The vertex array is referenced as raw bytes (element size 1) and divided by the stride that
    // the flags imply; a trailing partial vertex is dropped.
    return Count(ArrayOf(RootRef(model::kVertices), 1), VertexStride(VertexFlags()));
  }

  // The order matters: `Regions` rescales UVs that `Vertices` wrote, and `Batches` and the emitter
  // and ribbon steps map material indices against what `Materials` filled.
  void Run() {
    Bounds();
    Bones();
    InverseBinds();
    model_.boneLookup = U16Array(RootRef(model::kBoneLookup));
    Vertices();
    // Only the first division is used for faces, regions and batches.
    const ByteView division = FirstDivision();
    if (!division.empty()) model_.faces = U16Array(RefIn(division, layout::division::kFaces));
    Regions(division);
    Materials();
    Batches(division);
    Emitters();
    Ribbons();
  }

 private:
  ByteView RootView() const {
    return reader_.Bytes().subspan(reader_.Root(), model::kModelUsedSize);
  }
  uint32_t VertexFlags() const { return Record(root_).U32(model::kVertexFlags); }
  // `RefAt` takes file offsets, so a reference inside a record is located by the record's distance
  // from the file start.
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

  // All eight corners are transformed, because the import matrix swaps and negates axes; corner 0
  // seeds the running min and max. The radius is copied as stored.
  void Bounds() {
    Record root(root_);
    const std::array<float, 3> lo = root.F32x3(model::kBoundsMin);
    const std::array<float, 3> hi = root.F32x3(model::kBoundsMax);
    for (int corner = 0; corner < 8; ++corner) {
      const std::array<float, 3> p = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                                      (corner & 4) ? hi[2] : lo[2]};
      const std::array<float, 3> q = common::TransformPoint(import_, p);
      for (size_t a = 0; a < 3; ++a) {
        model_.boundsMin[a] = corner == 0 ? q[a] : std::min(model_.boundsMin[a], q[a]);
        model_.boundsMax[a] = corner == 0 ? q[a] : std::max(model_.boundsMax[a], q[a]);
      }
    }
    model_.radius = root.F32(model::kBoundingRadius);
  }

  void Bones() {
    const ByteView bones = ArrayOf(RootRef(model::kBones), bone::kSize);
    model_.bones.resize(Count(bones, bone::kSize));
    for (size_t i = 0; i < model_.bones.size(); ++i) {
      const ByteView bytes = Element(bones, i, bone::kSize);
      Record b(bytes);
      BoneRec& rec = model_.bones[i];
      rec.name = reader_.String(RefIn(bytes, bone::kName));
      // Stored as a signed 16-bit value.
      rec.parent = b.I16(bone::kParent);
      rec.translationAnim = b.U32(bone::kTranslationAnimId);
      rec.translation = b.F32x3(bone::kTranslation);
      rec.rotationAnim = b.U32(bone::kRotationAnimId);
      // Four consecutive floats, copied in file order.
      rec.rotation = {b.F32(bone::kRotation), b.F32(bone::kRotation + 4), b.F32(bone::kRotation + 8),
                      b.F32(bone::kRotation + 12)};
      rec.scaleAnim = b.U32(bone::kScaleAnimId);
      rec.scale = b.F32x3(bone::kScale);
    }
  }

  void InverseBinds() {
    const ByteView matrices = ArrayOf(RootRef(model::kInverseBinds), layout::inverse_bind::kSize);
    // Each stored matrix is combined with the inverse of the import matrix, so that it pairs with
    // positions that have already been imported.
    const Mat4 toFile = common::AffineInverse(import_);
    model_.inverseBind.resize(Count(matrices, layout::inverse_bind::kSize));
    for (size_t i = 0; i < model_.inverseBind.size(); ++i) {
      Record m(Element(matrices, i, layout::inverse_bind::kSize));
      Mat4 fileMatrix;
      // The sixteen floats go into `m` in the order they are stored.
      for (size_t k = 0; k < 16; ++k) fileMatrix.m[k] = m.F32(4 * k);
      model_.inverseBind[i] = common::Multiply(toFile, fileMatrix);
    }
  }

  void Vertices() {
    const uint32_t flags = VertexFlags();
    const uint32_t stride = VertexStride(flags);
    // The extra word pushes the UVs to a later offset within each vertex.
    const uint64_t uvAt = (flags & vertex::kFlagExtraWord) ? vertex::kUvsAfterExtraWord : vertex::kUvs;
    const bool extraUvs = HasExtraUvs(flags);
    // This is the same byte view `VertexCount` divides, so the loop below stays inside it.
    const ByteView data = ArrayOf(RootRef(model::kVertices), 1);
    model_.vertices.resize(VertexCount());
    // The whole array lies inside the file, so each vertex is read with the kit's unchecked
    // loads (this loop dominates the parse).
    // The normal of a byte, b / 255 x 2 - 1, for all 256 bytes.
    std::array<float, 256> normal;
    // Built once, so each normal byte becomes a table lookup instead of a division.
    for (size_t b = 0; b < normal.size(); ++b) normal[b] = NormalComponent(static_cast<uint8_t>(b));
    const uint8_t* p = data.data();
    for (Vertex& v : model_.vertices) {
      const uint8_t* position = p + vertex::kPosition;
      v.position = common::TransformPoint(import_, {common::LoadF32LE(position), common::LoadF32LE(position + 4),
                                                    common::LoadF32LE(position + 8)});
      // Weights and bone indices are copied as four raw bytes each.
      std::memcpy(v.weights.data(), p + vertex::kWeights, 4);
      std::memcpy(v.boneIndices.data(), p + vertex::kBoneIndices, 4);
      const uint8_t* n = p + vertex::kNormal;
      // `TransformVector` is used rather than `TransformPoint`, so the lift does not shift
      // normals.
      v.normal = common::TransformVector(import_, {normal[n[0]], normal[n[1]], normal[n[2]]});
      const uint8_t* uv = p + uvAt;
      v.uv0 = {UvComponent(uv), UvComponent(uv + 2)};
      // The second pair is read from the slot right after the first.
      uv += vertex::kUvPairSize;
      if (extraUvs) v.uv1 = {UvComponent(uv), UvComponent(uv + 2)};
      p += stride;
    }
  }

  // The first division record, or an empty view when there is none inside the file.
  ByteView FirstDivision() const {
    const Ref ref = RootRef(model::kDivisions);
    const RefEntry* entry = reader_.Entry(ref.index);
    // An empty view is returned when the reference has no elements or its index has no table
    // entry; the caller then skips faces, regions and batches.
    if (ref.count == 0 || entry == nullptr) return {};
    return reader_.At().Array(entry->offset, 1, layout::division::kUsedSize);
  }

  void Regions(ByteView division) {
    const size_t vertexCount = model_.vertices.size();
    // Zero-filled, so any vertex that no region reaches, or every vertex when there is no
    // division, belongs to region 0.
    model_.vertexRegion.assign(vertexCount, 0);
    if (division.empty()) return;
    const ByteView regions = ArrayOf(RefIn(division, layout::division::kRegions), region::kSize);
    model_.regions.resize(Count(regions, region::kSize));
    for (size_t i = 0; i < model_.regions.size(); ++i) {
      Record r(Element(regions, i, region::kSize));
      Region& rec = model_.regions[i];
      rec.firstVertex = r.U32(region::kFirstVertex);
      rec.vertexCount = r.U32(region::kVertexCount);
      rec.firstIndex = r.U32(region::kFirstIndex);
      rec.indexCount = r.U32(region::kIndexCount);
      rec.boneCount = r.U16(region::kBoneCount);
      rec.firstBoneLookup = r.U16(region::kFirstBoneLookup);
      // For example, a scale of 2.0 gives 1/16384; a stored 16384 then becomes 1.0, and an offset
      // of 0.5 makes it 1.5. The same scale and offset apply to u, v and both UV sets, so a `uv1`
      // left at zero becomes the offset.
      const float scale = r.F32(region::kUvScale) * (1.0f / 32768.0f);
      const float offset = r.F32(region::kUvOffset);
      // The sum is taken in 64 bits so that first plus count cannot wrap, then clamped to the
      // vertex count.
      const uint64_t end =
          std::min<uint64_t>(static_cast<uint64_t>(rec.firstVertex) + rec.vertexCount, vertexCount);
      for (uint64_t v = rec.firstVertex; v < end; ++v) {
        Vertex& vertex = model_.vertices[static_cast<size_t>(v)];
        for (float* c : {&vertex.uv0[0], &vertex.uv0[1], &vertex.uv1[0], &vertex.uv1[1]}) {
          *c = *c * scale + offset;
        }
        model_.vertexRegion[static_cast<size_t>(v)] = static_cast<uint16_t>(i);
      }
    }
  }

  void Materials() {
    // Kept for `MappedMaterial` and `MappedImage`, which the batch, emitter and ribbon steps call
    // later.
    materialRecords_ = ArrayOf(RootRef(model::kMaterials), layout::material::kSize);
    materialMap_ = ArrayOf(RootRef(model::kMaterialMap), layout::material_map::kSize);
    model_.materials.resize(Count(materialRecords_, layout::material::kSize));
    for (size_t i = 0; i < model_.materials.size(); ++i) {
      const ByteView record = Element(materialRecords_, i, layout::material::kSize);
      Material& material = model_.materials[i];
      material.blend = Record(record).U32(layout::material::kBlend);
      uint64_t layer = 0;
      // The first of layer slots 0 and 4 that names a bitmap supplies it, and its layer offset
      // gives the UV animation id. Without a bitmap, `uvAnim` keeps its default.
      material.bitmap = MaterialImage(reader_, Offset(record), {0, 4}, &layer);
      if (!material.bitmap.empty()) material.uvAnim = reader_.At().U32At(layer + layout::layer::kUvAnimId);
    }
  }

  // The material a material-map index selects: the entry's index when the entry exists,
  // names a standard material (type 1) and that material exists; else 0.
  uint32_t MappedMaterial(uint32_t mapIndex) const {
    namespace map = layout::material_map;
    // An index outside the map falls back to material 0, as do non-standard entries and indices
    // past the material count.
    if (mapIndex >= Count(materialMap_, map::kSize)) return 0;
    Record entry(Element(materialMap_, mapIndex, map::kSize));
    const uint32_t index = entry.U32(map::kIndex);
    return entry.U32(map::kType) == map::kTypeStandard && index < model_.materials.size() ? index : 0;
  }

  std::string MappedImage(uint32_t material) const {
    if (material >= model_.materials.size()) return {};
    // The same search as for materials, over slots 0, 8 and 4 in that order.
    return MaterialImage(reader_, Offset(Element(materialRecords_, material, layout::material::kSize)),
                         {0, 8, 4});
  }

  void Batches(ByteView division) {
    if (division.empty()) return;
    namespace batch = layout::batch;
    const ByteView batches = ArrayOf(RefIn(division, layout::division::kBatches), batch::kSize);
    model_.batches.resize(Count(batches, batch::kSize));
    for (size_t i = 0; i < model_.batches.size(); ++i) {
      Record b(Element(batches, i, batch::kSize));
      model_.batches[i].region = b.U16(batch::kRegion);
      model_.batches[i].material = MappedMaterial(b.U16(batch::kMaterialMapIndex));
    }
  }

  // The records of an emitter reference whose table entry carries `version`.
  ByteView VersionedArray(uint64_t at, uint32_t version, uint64_t size) const {
    const Ref ref = RootRef(at);
    const RefEntry* entry = reader_.Entry(ref.index);
    // When the table entry's version differs, the whole array is treated as empty and the model
    // gets no emitters or ribbons of that kind.
    if (ref.count == 0 || entry == nullptr || entry->version != version) return {};
    return ArrayOf(ref, size);
  }

  void Emitters() {
    const ByteView records = VersionedArray(model::kParticleEmitters, particle::kVersion, particle::kSize);
    model_.emitters.resize(Count(records, particle::kSize));
    for (size_t i = 0; i < model_.emitters.size(); ++i) {
      Record r(Element(records, i, particle::kSize));
      Emitter& e = model_.emitters[i];
      e.bone = r.U32(particle::kBone);
      e.material = MappedMaterial(r.U32(particle::kMaterialMapIndex));
      e.bitmap = MappedImage(e.material);
      e.speed1 = r.F32(particle::kSpeed1);
      e.speed2 = r.F32(particle::kSpeed2);
      e.lifespan1 = r.F32(particle::kLifespan1);
      e.lifespan2 = r.F32(particle::kLifespan2);
      e.angleX = r.F32(particle::kAngleX);
      e.angleY = r.F32(particle::kAngleY);
      e.spreadX = r.F32(particle::kSpreadX);
      e.spreadY = r.F32(particle::kSpreadY);
      e.gravity = r.F32(particle::kGravity);
      e.scaleMidTime = r.F32(particle::kScaleMidTime);
      e.colorMidTime = r.F32(particle::kColorMidTime);
      e.alphaMidTime = r.F32(particle::kAlphaMidTime);
      e.scales = r.F32x3(particle::kScales);
      for (size_t k = 0; k < 3; ++k) {
        // Three colours of four bytes each, `kColorStride` apart.
        for (size_t b = 0; b < 4; ++b) e.colors[k][b] = r.U8(particle::kColors + particle::kColorStride * k + b);
      }
      e.rate = r.F32(particle::kRate);
      e.rateAnim = r.U32(particle::kRateAnimId);
      e.length = r.F32(particle::kLength);
      e.width = r.F32(particle::kWidth);
      e.reserved1 = r.U32(particle::kReserved1);
      e.reserved2 = r.U32(particle::kReserved2);
      e.rows = r.U16(particle::kRows);
      e.columns = r.U16(particle::kColumns);
      e.cellStart = r.U8(particle::kCellStart);
      e.cellEnd = r.U8(particle::kCellEnd);
    }
  }

  void Ribbons() {
    const ByteView records = VersionedArray(model::kRibbonEmitters, ribbon::kVersion, ribbon::kSize);
    model_.ribbons.resize(Count(records, ribbon::kSize));
    for (size_t i = 0; i < model_.ribbons.size(); ++i) {
      Record r(Element(records, i, ribbon::kSize));
      Ribbon& rec = model_.ribbons[i];
      rec.bone = r.U32(ribbon::kBone);
      rec.material = MappedMaterial(r.U32(ribbon::kMaterialMapIndex));
      rec.bitmap = MappedImage(rec.material);
      rec.width = r.F32(ribbon::kWidth);
      rec.length = r.F32(ribbon::kLength);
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

// Slots are tried in the given order. A slot is skipped when its reference is empty, its layer
// record does not fit in the file, or its bitmap string is empty. `layerOffset` is written only
// when a path is returned.
std::string MaterialImage(const Reader& reader, uint64_t material,
                          std::initializer_list<uint32_t> slots, uint64_t* layerOffset) {
  for (uint32_t slot : slots) {
    // The slot is widened to 64 bits before multiplying by the stride.
    const Ref ref =
        reader.RefAt(material + layout::material::kLayers + uint64_t{layout::material::kLayerStride} * slot);
    const RefEntry* entry = reader.Entry(ref.index);
    if (ref.count == 0 || entry == nullptr) continue;
    // One layer record; absent when it does not lie inside the file.
    if (!reader.At().Has(entry->offset, layout::layer::kUsedSize)) continue;
    std::string path = reader.String(reader.RefAt(entry->offset + layout::layer::kBitmap));
    if (path.empty()) continue;
    if (layerOffset != nullptr) *layerOffset = entry->offset;
    return path;
  }
  return {};
}

bool ParseModel(const uint8_t* data, size_t size, const Mat4& importMatrix, Model& model,
                ParseRefusal* refusal) {
  Reader reader;
  // A file that cannot be opened fails without touching `refusal`, so the caller reports a plain
  // parse failure.
  if (!reader.Open(data, size)) return false;
  if (!reader.At().Has(reader.Root(), layout::model::kModelUsedSize)) return false;
  ModelParser parser(reader, importMatrix, model);
  const uint64_t covered = parser.CoveredVertices();
  // The budget is checked before `Run`, so a refused model is left unfilled. Only this refusal
  // sets `refusal`, which lets the caller tell an oversized model from a malformed file.
  if (covered > RegionCoverageBudget(parser.VertexCount())) {
    if (refusal != nullptr) *refusal = {true, covered};
    return false;
  }
  parser.Run();
  return true;
}

}  // namespace qvt::modern::assets::m3
