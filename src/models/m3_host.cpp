#include "models/m3_host.h"

#include <algorithm>
#include <cstdint>

#include "core/log.h"
#include "core/registry.h"
#include "data/mpq_names.h"
#include "formats/ascii.h"
#include "formats/m3_layout.h"
#include "models/m2_build.h"
#include "models/m2_skin.h"
#include "models/m3_anim_lib.h"
#include "models/m3_ribbons.h"
#include "models/m3_seq_map.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "textures/dds_to_blp.h"

namespace qvt::modern::assets::m3 {

namespace {

using common::Mat4;
using Bytes = std::vector<uint8_t>;
namespace key_type = structure::m3::key_type;

// A point (x, y, z) of the M3 file becomes (-y, x, z + lift).
Mat4 ImportMatrix(float lift) {
  Mat4 m;
  m.at(0, 1) = 1.0f;
  m.at(1, 0) = -1.0f;
  m.at(2, 2) = 1.0f;
  m.at(3, 2) = lift;
  m.at(3, 3) = 1.0f;
  return m;
}

// The folder part of a key including its last '\' ("creature\foo\"), empty without one.
std::string FolderOf(const std::string& key) {
  const size_t slash = key.rfind('\\');
  return slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
}

// UV scroll rates from the model's own animation: the first track of each animated
// material with at least two keys spanning time gives the rate per millisecond.
void ApplyUvScroll(Model& model, const AnimLib& own) {
  for (size_t i = 0; i < model.materials.size(); ++i) {
    Material& m = model.materials[i];
    if (m.uvAnim == 0) continue;
    for (uint32_t j = 0; j < own.stcs.size(); ++j) {
      LibTrack track;
      if (!own.Track(j, m.uvAnim, key_type::kUvOffset, key_type::kUvOffsetSize, track) || track.count < 2) continue;
      const int64_t t0 = track.Frame(0), t1 = track.Frame(track.count - 1);
      if (t1 <= t0) continue;
      const float span = static_cast<float>(t1 - t0);
      const float u = (track.KeyFloat(track.count - 1, 0) - track.KeyFloat(0, 0)) / span;
      const float v = (track.KeyFloat(track.count - 1, 1) - track.KeyFloat(0, 1)) / span;
      if (m.ribbonStrip == 1) {
        m.scrollU = -v;
        m.scrollV = u;
      } else {
        m.scrollU = u;
        m.scrollV = v;
      }
      core::log::Printf("modern-m3: uv scroll mat%u %.4f,%.4f /s", static_cast<unsigned>(i),
                        static_cast<double>(m.scrollU * 1000.0f), static_cast<double>(m.scrollV * 1000.0f));
      break;
    }
  }
}

// The name the writer gives the model: its file name without folder and extension.
std::string FileStem(const std::string& name) {
  const size_t slash = name.rfind('\\');
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  return file.substr(0, file.size() >= 3 ? file.size() - 3 : 0);
}

bool ReadModelFile(const ModelSource& ms, Bytes& m3) {
  if (ReadWhole(ms.m3, m3)) return true;
  core::log::Printf("modern-m3: cannot read %s", ms.m3.c_str());
  return false;
}

// The sequences the map picks from the model's animation library; one static sequence when
// there is no library, it cannot be read, the map names none of its sequences or their
// bake would be too large.
BakeResult BakeAnimation(const ModelSource& ms, const Model& model, const Mat4& importMatrix) {
  BakeResult result;
  bool baked = false;
  if (!ms.m3a.empty()) {
    Bytes libBytes;
    AnimLib library;
    if (ReadWhole(ms.m3a, libBytes) && ParseAnimLib(std::move(libBytes), library)) {
      baked = BakeSequences(model, library, ParseSeqMap(ms.map), importMatrix, result);
      if (!baked && result.overBudget) {
        core::log::Warnf("modern-m3: %s animation too large, using a static sequence", ms.name.c_str());
      }
    } else {
      core::log::Printf("modern-m3: anim library unreadable %s", ms.m3a.c_str());
    }
  }
  if (!baked) StaticBake(model, result);
  return result;
}

// What the model's own file animates: the materials' UV scroll, and the ambient sequence
// laid over the bones no baked sequence moves.
void ApplyOwnAnimation(const ModelSource& ms, const Bytes& m3, const Mat4& importMatrix, Model& model,
                       BakeResult& baked) {
  AnimLib own;
  if (!ParseAnimLib(m3, own)) return;
  ApplyUvScroll(model, own);
  if (!ms.ambient.empty() && OverlayAmbient(model, own, ms.ambient, importMatrix, baked)) {
    core::log::Printf("modern-m3: ambient '%s' overlaid", ms.ambient.c_str());
  }
}

void LogBuilt(const ModelSource& ms, const Model& model, const BakeResult& baked) {
  core::log::Printf("modern-m3: %s verts=%u bones=%u seqs=%u emitters=%u ribbons=%u", ms.name.c_str(),
                    static_cast<unsigned>(model.vertices.size()), static_cast<unsigned>(model.bones.size()),
                    static_cast<unsigned>(baked.seqs.size()), static_cast<unsigned>(model.emitters.size()),
                    static_cast<unsigned>(model.ribbons.size()));
}

}  // namespace

M3Writers DefaultWriters() { return {BuildM2, BuildSkin}; }

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  return platform::ReadWholeFile(path, bytes);
}

M3Host::M3Host(std::function<std::string()> clientRoot, M3Writers writers)
    : clientRoot_(std::move(clientRoot)), writers_(std::move(writers)) {}

void M3Host::ScanLooseRootsOnce() {
  if (rootsScanned_) return;
  rootsScanned_ = true;
  const std::string root = clientRoot_();
  if (root.empty()) return;
  std::string data;
  std::vector<platform::FolderEntry> entries;
  // A root without a Data folder that can be listed has no loose roots; the count of 0 is
  // logged all the same.
  if (platform::ResolveNoCase(root, "Data", data) && platform::ListFolder(data, entries)) {
    for (const auto& e : entries) {
      const std::string lower = common::AsciiLowered(e.name);
      if (e.isFolder && lower.rfind("patch", 0) == 0 && lower.ends_with(".mpq")) {
        looseRoots_.push_back(data + "/" + e.name);
      }
    }
  }
  core::log::Printf("modern-m3: %u loose roots", static_cast<unsigned>(looseRoots_.size()));
}

bool M3Host::Find(const std::string& root, const std::string& relative, std::string& path) const {
  std::string resolved;
  if (!platform::ResolveNoCase(root, relative, resolved) || !platform::IsRegularFile(resolved)) {
    return false;
  }
  path = std::move(resolved);
  return true;
}

int64_t M3Host::ResolveDropin(const std::string& key) {
  if (const auto found = sourceIndex_.find(key); found != sourceIndex_.end()) {
    return static_cast<int64_t>(found->second);
  }
  if (missingModels_.count(key) != 0) return -1;
  const std::string stem = key.substr(0, key.size() - 3);
  for (const std::string& root : looseRoots_) {
    std::string m3Path;
    if (!Find(root, stem + ".m3", m3Path)) continue;
    Source source;
    ModelSource& ms = source.options;
    ms.name = key;
    ms.m3 = m3Path;
    Find(root, stem + ".m3a", ms.m3a);
    ms.tex = FolderOf(key);
    ms.texroot = root;
    if (!ms.tex.empty()) ms.texroot += "\\" + ms.tex.substr(0, ms.tex.size() - 1);
    std::string cfgPath;
    Bytes cfg;
    if (Find(root, stem + ".m3cfg", cfgPath) && ReadWhole(cfgPath, cfg)) {
      ParseOptions(std::string_view(reinterpret_cast<const char*>(cfg.data()), cfg.size()), ms);
    }
    const uint64_t index = modelSources_.size();
    modelSources_.push_back(std::move(source));
    sourceIndex_.emplace(key, index);
    sourceIndex_.emplace(SkinName(key), index);
    core::log::Printf("modern-m3: drop-in %s <- %s", key.c_str(), m3Path.c_str());
    return static_cast<int64_t>(index);
  }
  missingModels_.emplace(key, true);
  return -1;
}

int64_t M3Host::SourceFor(const std::string& key) {
  if (const auto found = sourceIndex_.find(key); found != sourceIndex_.end()) {
    return static_cast<int64_t>(found->second);
  }
  if (key.size() > 3 && key.ends_with(".m2")) return ResolveDropin(key);
  if (key.size() > 7 && key.ends_with("00.skin")) {
    const int64_t index = ResolveDropin(key.substr(0, key.size() - 7) + ".m2");
    return index >= 0 && sourceIndex_.count(key) != 0 ? index : -1;
  }
  return -1;
}

bool M3Host::TextureSource(const std::string& key, std::string& ddsPath) const {
  if (key.size() <= 4 || !key.ends_with(".blp")) return false;
  const std::string dds = key.substr(0, key.size() - 4) + ".dds";
  for (const std::string& root : looseRoots_) {
    if (Find(root, dds, ddsPath)) return true;
  }
  return false;
}

bool M3Host::Exists(std::string_view path) {
  // Exists requests reach the hooks without the open road's name check: a key that could
  // leave the loose roots ("..", a drive) is never joined to a path.
  if (!host::mpq::IsSafeGameName(path)) return false;
  std::lock_guard lock(mutex_);
  ScanLooseRootsOnce();
  if (looseRoots_.empty()) return false;
  const std::string key = NormalizePath(path);
  if (outputCache_.count(key) != 0) return true;
  const int64_t index = SourceFor(key);
  if (index >= 0) return !modelSources_[static_cast<size_t>(index)].declined;
  std::string dds;
  return TextureSource(key, dds);
}

bool M3Host::Provide(std::string_view path, std::vector<uint8_t>& output) {
  if (!host::mpq::IsSafeGameName(path)) return false;
  std::lock_guard lock(mutex_);
  ScanLooseRootsOnce();
  if (looseRoots_.empty()) return false;
  const std::string key = NormalizePath(path);
  if (const auto cached = outputCache_.find(key); cached != outputCache_.end()) {
    output.assign(cached->second->begin(), cached->second->end());
    // Without products kept, each name is asked once: the file waited only for that.
    if (!host::ProductsKept()) outputCache_.erase(cached);
    return true;
  }
  const int64_t index = SourceFor(key);
  if (index >= 0) {
    Source& source = modelSources_[static_cast<size_t>(index)];
    return !source.declined && Build(source.options, key, output);
  }
  std::string ddsPath;
  Bytes dds;
  if (!TextureSource(key, ddsPath) || !ReadWhole(ddsPath, dds)) return false;
  Bytes blp;
  if (!textures::dds::DdsToBlp(dds.data(), dds.size(), blp, modelTextures_.count(key) != 0)) return false;
  output = blp;
  if (host::ProductsKept()) outputCache_.emplace(key, std::make_shared<const Bytes>(std::move(blp)));
  core::log::Printf("modern-m3: texture %s <- %s", key.c_str(), ddsPath.c_str());
  return true;
}

void M3Host::Decline(const ModelSource& ms) { modelSources_[sourceIndex_.at(ms.name)].declined = true; }

void M3Host::DeclineTooLarge(const ModelSource& ms, uint64_t vertices, uint64_t faces) {
  // The skin's 16-bit fields would wrap and name the wrong vertices.
  const auto shown = [](uint64_t n) { return static_cast<unsigned>(std::min<uint64_t>(n, UINT32_MAX)); };
  core::log::Warnf("modern-m3: %s too large for a legacy skin (verts=%u faces=%u)", ms.name.c_str(),
                   shown(vertices), shown(faces));
  Decline(ms);
}

bool M3Host::ParseSource(const ModelSource& ms, const Bytes& m3, const Mat4& importMatrix, Model& model) {
  ParseRefusal refusal;
  if (ParseModel(m3.data(), m3.size(), importMatrix, model, &refusal)) return true;
  if (refusal.regionsOverBudget) {
    core::log::Warnf("modern-m3: %s regions cover %llu vertices, declined", ms.name.c_str(),
                     static_cast<unsigned long long>(refusal.coveredVertices));
    Decline(ms);
    return false;
  }
  core::log::Printf("modern-m3: parse failed %s", ms.m3.c_str());
  return false;
}

bool M3Host::MeshAndFit(const ModelSource& ms, Model& model) {
  if (ms.ribmesh) {
    // Thousands of ribbons would be built into hundreds of megabytes of strips before the
    // skin check refused them: their counts are known first.
    const MeshedCounts meshed = CountsAfterMeshing(model);
    if (meshed.vertices > kMaxLegacySkinVertices) {
      DeclineTooLarge(ms, meshed.vertices, meshed.faces);
      return false;
    }
    RibbonsToMesh(model, ms.ribtilt, ms.riblen, ms.ribbasewidth);
  }
  if (!FitsLegacySkin(model)) {
    DeclineTooLarge(ms, model.vertices.size(), model.faces.size());
    return false;
  }
  return true;
}

M3Host::BuiltFiles M3Host::WriteAndCache(const ModelSource& ms, const Model& model, const BakeResult& baked) {
  // Both files are built before either is cached: a writer that throws leaves nothing behind
  // that could be served as an empty file.
  Bytes m2, skin;
  std::vector<std::string> textureNames;
  writers_.buildM2(model, FileStem(ms.name), ms.tex, baked, ms.parcolor.data(), m2, &textureNames);
  writers_.buildSkin(model, skin);
  BuiltFiles built{std::make_shared<const Bytes>(std::move(m2)), std::make_shared<const Bytes>(std::move(skin))};
  outputCache_[ms.name] = built.m2;
  outputCache_[SkinName(ms.name)] = built.skin;
  for (const std::string& name : textureNames) modelTextures_[name] = true;
  return built;
}

bool M3Host::Build(ModelSource& ms, const std::string& key, std::vector<uint8_t>& output) {
  Bytes m3;
  if (!ReadModelFile(ms, m3)) return false;
  Model model;
  const Mat4 import = ImportMatrix(ms.lift);
  if (!ParseSource(ms, m3, import, model) || !MeshAndFit(ms, model)) return false;
  BakeResult baked = BakeAnimation(ms, model, import);
  ApplyOwnAnimation(ms, m3, import, model, baked);
  const BuiltFiles built = WriteAndCache(ms, model, baked);
  LogBuilt(ms, model, baked);
  const Bytes& served = key == SkinName(ms.name) ? *built.skin : *built.m2;
  output.assign(served.begin(), served.end());
  // Without products kept, only the other file of the pair waits for its one request.
  if (!host::ProductsKept()) outputCache_.erase(key);
  return true;
}

namespace {

M3Host& Instance() {
  // Never destroyed: serve, warmer and prefetch threads may be inside a call at exit.
  static M3Host* const instance = new M3Host([] { return host::ClientRoot(); }, DefaultWriters());
  return *instance;
}

}  // namespace

bool Provide(std::string_view path, std::vector<uint8_t>& output) { return Instance().Provide(path, output); }
bool Exists(std::string_view path) { return Instance().Exists(path); }
void RegisterM3Provider() { host::RegisterProvider("modern-m3", Provide); }
void RegisterM3Exists() { host::RegisterExists("modern-m3", Exists); }

}  // namespace qvt::modern::assets::m3
