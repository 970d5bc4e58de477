#pragma once
// Drop-in M3 models: a modder puts "foo.m3" (with optional "foo.m3a", "foo.m3cfg" and ".dds"
// textures) into a loose patch folder (Data\patch*.mpq\...), and the legacy client is served
// "foo.m2", "foo00.skin" and ".blp" textures converted from them on first request. Both
// model files are built together and kept in memory; converted textures likewise. While the
// host keeps no products (host::ProductsKept off, bake mode), a file is kept only until its
// first request: the other file of a model's pair waits for its one request, and a texture
// is not kept at all.
//
// The hooks run under one mutex: conversions happen one at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/m3_bake.h"
#include "models/m3_model.h"
#include "models/m3_options.h"

namespace qvt::modern::assets::m3 {

// The writers the module calls, replaceable in tests.
struct M3Writers {
  std::function<void(const Model&, const std::string& name, const std::string& textureFolder,
                     const BakeResult&, const float* particleColour, std::vector<uint8_t>& out,
                     std::vector<std::string>* textureNames)>
      buildM2;
  std::function<void(const Model&, std::vector<uint8_t>& out)> buildSkin;
};
M3Writers DefaultWriters();

class M3Host {
 public:
  // `clientRoot` is asked once, at the first call.
  M3Host(std::function<std::string()> clientRoot, M3Writers writers);

  bool Provide(std::string_view path, std::vector<uint8_t>& output);
  bool Exists(std::string_view path);

 private:
  void ScanLooseRootsOnce();
  int64_t SourceFor(const std::string& key);
  int64_t ResolveDropin(const std::string& key);
  bool TextureSource(const std::string& key, std::string& ddsPath) const;
  // Converts the model and serves `key`, its model or its skin.
  bool Build(ModelSource& source, const std::string& key, std::vector<uint8_t>& output);
  // The steps of Build that may decline the model: parsing it, and meshing its ribbons and
  // fitting it to a legacy skin. Each logs why it failed.
  bool ParseSource(const ModelSource& source, const std::vector<uint8_t>& m3, const Mat4& importMatrix,
                   Model& model);
  bool MeshAndFit(const ModelSource& source, Model& model);
  using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;
  struct BuiltFiles {
    SharedBytes m2;
    SharedBytes skin;
  };
  // Writes both files and caches them under the model's two names; the textures they name
  // are remembered for the texture conversion.
  BuiltFiles WriteAndCache(const ModelSource& source, const Model& model, const BakeResult& baked);
  // Remembers a model the legacy formats cannot hold (or that would cost far more work than
  // its size): neither of its names is served, and its files are not read again.
  void Decline(const ModelSource& source);
  void DeclineTooLarge(const ModelSource& source, uint64_t vertices, uint64_t faces);
  // The file `relative` in `root`, letter case ignored; regular files only.
  bool Find(const std::string& root, const std::string& relative, std::string& path) const;

  struct Source {
    ModelSource options;
    bool declined = false;  // too large for the legacy formats: served by no one
  };

  std::mutex mutex_;
  std::function<std::string()> clientRoot_;
  M3Writers writers_;
  bool rootsScanned_ = false;
  std::vector<std::string> looseRoots_;
  std::vector<Source> modelSources_;
  std::unordered_map<std::string, uint64_t> sourceIndex_;
  std::unordered_map<std::string, SharedBytes> outputCache_;
  std::unordered_map<std::string, bool> missingModels_;
  std::unordered_map<std::string, bool> modelTextures_;
};

// Reads a whole regular file. False when it cannot be opened or read.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes);

// The process-wide hooks ("modern-m3" provider and exists hook): they delegate to one
// instance on the registry's client root, created at first use and never destroyed.
bool Provide(std::string_view path, std::vector<uint8_t>& output);
bool Exists(std::string_view path);
void RegisterM3Provider();  // provider "modern-m3"
void RegisterM3Exists();    // exists hook "modern-m3"

}  // namespace qvt::modern::assets::m3
