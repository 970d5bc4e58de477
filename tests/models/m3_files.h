/*
 * Builds small M3 files for the model tests. M3File wraps a file builder and a root record: each
 * helper adds its records to the builder and stores the returned reference in one field of the
 * root. Finish then adds the root and closes the file with the root's index, so every helper must
 * run before Finish. The free functions wrap ParseModel with an identity import frame by default
 * and fill a matrix from a flat list.
 */
#pragma once
// A small M3 file under construction for the model tests: a container, a root record to
// fill, and parsing helpers.

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/m3_writer.h"
#include "models/m3_model.h"

namespace qvt::modern::assets::m3::testing {

using fixtures::ByteVec;

struct M3File {
  fixtures::M3FileBuilder f;
  fixtures::M3Root root;

  // The root is added last, so with knobs.tableFirst it ends the file.
  ByteVec Finish(const fixtures::M3FileBuilder::Knobs& knobs = {}) {
    const fixtures::M3Ref r = f.add("MODL", root.Bytes(), 1, 23);
    return f.finish(r.index, knobs);
  }

  void Vertices(uint32_t flags, const std::vector<fixtures::M3Vertex>& vertices) {
    std::vector<ByteVec> records;
    for (const auto& v : vertices) records.push_back(v.Bytes(flags));
    const ByteVec bytes = fixtures::Concat(records);
    root.vertexFlags = flags;
    // The record count given here is the byte size of the packed vertices, not the number of
    // vertices, and the root's vertexFlags must match the flags each record was written with.
    root.vertexData = f.add("U8__", bytes, static_cast<uint32_t>(bytes.size()));
  }

  void Division(const std::vector<fixtures::M3Region>& regions,
                const std::vector<fixtures::M3Batch>& batches = {},
                const std::vector<uint16_t>& faces = {}) {
    std::vector<ByteVec> r, b;
    for (const auto& x : regions) r.push_back(x.Bytes());
    for (const auto& x : batches) b.push_back(x.Bytes());
    fixtures::M3Division d;
    // Faces, regions and batches each get a record even when their list is empty, with a count of
    // zero.
    d.faces = f.add("U16_", fixtures::U16Array(faces), static_cast<uint32_t>(faces.size()));
    d.regions = f.add("REGN", fixtures::Concat(r), static_cast<uint32_t>(regions.size()));
    d.batches = f.add("BAT_", fixtures::Concat(b), static_cast<uint32_t>(batches.size()));
    // The root refers to exactly one division, whatever the lists hold.
    root.divisions = f.add("DIV_", d.Bytes(), 1);
  }

  // Materials whose slot-0 layer names `paths[i]` (no layer for an empty path).
  void Materials(const std::vector<const char*>& paths) {
    std::vector<ByteVec> records;
    for (const char* path : paths) {
      fixtures::M3Material m;
      // An empty path leaves layer slot 0 as the default M3Material has it, so material i still
      // lines up with paths[i].
      if (*path != '\0') {
        m.layers[0] = f.add("LAYR", fixtures::M3Layer{f.addText(path), 0}.Bytes(), 1);
      }
      records.push_back(m.Bytes());
    }
    // One material record per path, so the count equals paths.size().
    root.materials = f.add("MAT_", fixtures::Concat(records), static_cast<uint32_t>(paths.size()));
  }

  void MaterialMap(const std::vector<fixtures::M3MapEntry>& entries) {
    std::vector<ByteVec> records;
    for (const auto& e : entries) records.push_back(e.Bytes());
    root.materialMap =
        f.add("MATM", fixtures::Concat(records), static_cast<uint32_t>(entries.size()));
  }
};

inline bool Parse(const ByteVec& bytes, Model& model, const Mat4& import = Mat4::Identity()) {
  return ParseModel(bytes.data(), bytes.size(), import, model);
}

inline Model Parsed(const ByteVec& bytes, const Mat4& import = Mat4::Identity()) {
  Model model;
  // A parse failure is recorded as a test failure, but the model is still returned as ParseModel
  // left it.
  EXPECT_TRUE(Parse(bytes, model, import));
  return model;
}

inline Mat4 Rows(std::initializer_list<float> values) {
  Mat4 m;
  size_t i = 0;
  // Values fill m.m in order from index 0; entries the list does not reach keep Mat4's default.
  for (float v : values) m.m[i++] = v;
  return m;
}

}  // namespace qvt::modern::assets::m3::testing
