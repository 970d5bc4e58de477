#include "world/wmo_root.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "formats/byte_writer.h"
#include "world/wmo_iff.h"
#include "world/wmo_names.h"

namespace qvt::modern::assets::wmo {
namespace {

using common::ByteView;
using common::ByteWriter;
using common::LoadU32LE;
using common::ReversedTag;
namespace iff = common::iff;

constexpr uint32_t kMOHD = ReversedTag("MOHD");
constexpr uint32_t kMOTX = ReversedTag("MOTX");
constexpr uint32_t kMOMT = ReversedTag("MOMT");
constexpr uint32_t kMODN = ReversedTag("MODN");
constexpr uint32_t kMODD = ReversedTag("MODD");
constexpr uint32_t kMODI = ReversedTag("MODI");
constexpr uint32_t kMOSI = ReversedTag("MOSI");
constexpr uint32_t kMOUV = ReversedTag("MOUV");
constexpr uint32_t kGFID = ReversedTag("GFID");
constexpr uint32_t kMCVP = ReversedTag("MCVP");

constexpr size_t kTailStart = 48;
constexpr uint32_t kShaderOffset = 4;
constexpr uint32_t kShaderWithSecondTexture = 23;
constexpr size_t kHeaderFlagsByte = 60;
constexpr size_t kHeaderFlagsMinSize = 62;
constexpr uint8_t kHeaderFlagCleared = 0x08;
constexpr uint32_t kNameRefMask = 0xFFFFFF;

// Position of a tag in kCanonicalRoot; MCVP right after it; -1 for any other tag.
int RootSlot(uint32_t tag) {
  for (size_t i = 0; i < kCanonicalRoot.size(); ++i) {
    if (kCanonicalRoot[i] == tag) return static_cast<int>(i);
  }
  return tag == kMCVP ? static_cast<int>(kCanonicalRoot.size()) : -1;
}

struct RootScan {
  std::array<std::optional<iff::Chunk>, kCanonicalRoot.size() + 1> first;  // + MCVP
  std::optional<iff::Chunk> motx, momt, modd, modi;                         // the last of each
  bool modern = false;
  bool unknown = false;
};

RootScan ScanRoot(ByteView input) {
  RootScan scan;
  iff::Reader(input.data(), static_cast<uint32_t>(input.size())).ForEach([&](const iff::Chunk& c) {
    if (c.tag == kMOTX) scan.motx = c;
    if (c.tag == kMOMT) scan.momt = c;
    if (c.tag == kMODD) scan.modd = c;
    if (c.tag == kMODI) scan.modi = c;
    if (c.tag == kMODI || c.tag == kMOSI || c.tag == kMOUV || c.tag == kGFID) scan.modern = true;
    const int slot = RootSlot(c.tag);
    if (slot < 0) {
      scan.unknown = true;
    } else if (!scan.first[static_cast<size_t>(slot)]) {
      scan.first[static_cast<size_t>(slot)] = c;
    }
  });
  return scan;
}

std::vector<uint8_t> DataOf(const std::optional<iff::Chunk>& chunk) {
  if (!chunk) return {};
  return std::vector<uint8_t>(chunk->data, chunk->data + chunk->size);
}

void StoreU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { ByteWriter(bytes).PatchU32(at, value); }

// A texture FileDataID resolves when the function exists, accepts it and names a path; the
// id is passed on as it is, 0 included.
bool ResolveTexture(const ResolveCtx& ctx, uint32_t fileDataId, std::string& path) {
  if (ctx.fn == nullptr) return false;
  std::string found;
  if (!ctx.fn(ctx.user, fileDataId, found) || found.empty()) return false;
  path = std::move(found);
  return true;
}

struct MaterialPass {
  uint32_t count = 0;
  uint32_t collapsed = 0;
  uint32_t resolved = 0;
  uint32_t fallbacks = 0;
  bool tailNonZero = false;
  bool shaderChanged = false;
  uint32_t shader0 = 0;
  std::string texts0[kMomtTexOffsets.size()];  // material 0's texture fields for the log
};

// Clears the tail, remaps the shader and turns texture FileDataIDs into MOTX offsets, in
// place, growing `motx` as paths are added.
MaterialPass TranslateMaterials(std::vector<uint8_t>& mats, NameBlock& motx, const ResolveCtx& ctx) {
  MaterialPass pass;
  pass.count = static_cast<uint32_t>(mats.size() / kMaterialSize);
  std::optional<uint32_t> fallback;
  std::string path;
  for (uint32_t i = 0; i < pass.count; ++i) {
    const size_t base = static_cast<size_t>(i) * kMaterialSize;
    uint8_t* const m = mats.data() + base;

    for (size_t b = kTailStart; b < kMaterialSize; ++b) pass.tailNonZero |= m[b] != 0;
    std::memset(m + kTailStart, 0, kMaterialSize - kTailStart);

    const uint32_t shader = LoadU32LE(m + kShaderOffset);
    if (i == 0) pass.shader0 = shader;
    uint32_t legacy = 0;
    if (shader == kShaderWithSecondTexture) {
      StoreU32(mats, base + kMomtTexOffsets[0], LoadU32LE(m + kMomtTexOffsets[1]));
    } else if (shader < kShaderRemapTable.size()) {
      legacy = kShaderRemapTable[shader];
    }
    if (legacy != shader) {
      StoreU32(mats, base + kShaderOffset, legacy);
      pass.shaderChanged = true;
      ++pass.collapsed;
    }

    for (size_t f = 0; f < kMomtTexOffsets.size(); ++f) {
      const size_t field = base + kMomtTexOffsets[f];
      const uint32_t value = LoadU32LE(mats.data() + field);
      if (value < motx.Size()) continue;  // a MOTX offset already
      if (ResolveTexture(ctx, value, path)) {
        StoreU32(mats, field, motx.FindOrAppend(path));
        ++pass.resolved;
        if (i == 0) pass.texts0[f] = path;
      } else {
        if (!fallback) fallback = motx.FindOrAppend(kFallbackTexture);
        StoreU32(mats, field, *fallback);
        ++pass.fallbacks;
        if (i == 0) pass.texts0[f] = "<fdid " + std::to_string(value) + ">";
      }
    }
    // An unresolved texture takes the first texture of the first material that has one.
    if (!fallback) {
      const uint32_t first = LoadU32LE(mats.data() + base + kMomtTexOffsets[0]);
      if (first < motx.Size()) fallback = first;
    }
  }
  core::log::Printf("wmo-mat: mats=%u collapsed=%u mat0 shader=%u tex1=%s tex2=%s", pass.count,
                    pass.collapsed, pass.shader0, pass.texts0[0].c_str(), pass.texts0[1].c_str());
  return pass;
}

struct DoodadPass {
  NameBlock modn;
  std::vector<uint8_t> modd;
};

// Builds MODN from the MODI FileDataIDs (offset 0 is the empty name) and points every MODD
// definition at its name, keeping its flag byte.
DoodadPass RebuildDoodadNames(const iff::Chunk& modi, const iff::Chunk& modd, const ResolveCtx& ctx) {
  DoodadPass pass;
  pass.modn.AppendZero();
  const uint32_t count = modi.size / 4;
  std::vector<uint32_t> offsets(count, 0);
  uint32_t resolved = 0;
  std::string path;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ctx.Resolve(LoadU32LE(modi.data + static_cast<size_t>(i) * 4), path)) continue;
    offsets[i] = pass.modn.FindOrAppend(path);
    ++resolved;
  }
  pass.modd.assign(modd.data, modd.data + modd.size);
  const uint32_t defs = modd.size / kDoodadDefSize;
  for (uint32_t d = 0; d < defs; ++d) {
    const size_t at = static_cast<size_t>(d) * kDoodadDefSize;
    const uint32_t word = LoadU32LE(pass.modd.data() + at);
    const uint32_t index = word & kNameRefMask;
    const uint32_t name = index < count ? offsets[index] & kNameRefMask : 0;
    StoreU32(pass.modd, at, (word & ~kNameRefMask) | name);
  }
  core::log::Printf("wmo-doodad: MODI %u (resolved %u) -> MODN names, %u defs (blob %u B)", count,
                    resolved, defs, static_cast<uint32_t>(pass.modn.Size()));
  return pass;
}

void EmitChunk(std::vector<uint8_t>& out, uint32_t tag, const std::optional<iff::Chunk>& chunk) {
  if (chunk) {
    iff::Emit(out, tag, chunk->data, chunk->size);
  } else {
    iff::Emit(out, tag, nullptr, 0);
  }
}

void EmitBytes(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& bytes) {
  iff::Emit(out, tag, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

bool TranslateWmoRoot(ByteView input, const ResolveCtx& ctx, std::vector<uint8_t>& out) {
  if (input.size() > std::numeric_limits<uint32_t>::max()) return false;
  const RootScan scan = ScanRoot(input);

  NameBlock motx(scan.motx ? ByteView(scan.motx->data, scan.motx->size) : ByteView());
  std::vector<uint8_t> materials = DataOf(scan.momt);
  MaterialPass mats;
  if (scan.momt) mats = TranslateMaterials(materials, motx, ctx);

  std::optional<DoodadPass> doodads;
  if (scan.modi && scan.modd && scan.modd->size >= kDoodadDefSize) {
    doodads = RebuildDoodadNames(*scan.modi, *scan.modd, ctx);
  }

  if (motx.Size() == 0) motx.AppendZero();

  const bool translate = scan.unknown || mats.resolved > 0 || mats.fallbacks > 0 || mats.tailNonZero ||
                         mats.shaderChanged || !scan.motx;
  if (!translate) return false;

  std::vector<uint8_t> result;
  result.reserve(input.size() + motx.Size() + (doodads ? doodads->modn.Size() : 0) + 8 * 18);
  for (size_t slot = 0; slot < kCanonicalRoot.size(); ++slot) {
    const uint32_t tag = kCanonicalRoot[slot];
    const std::optional<iff::Chunk>& first = scan.first[slot];
    if (tag == kMOTX) {
      EmitBytes(result, tag, motx.Bytes());
    } else if (tag == kMOMT) {
      EmitBytes(result, tag, materials);
    } else if (tag == kMOHD && scan.modern && first && first->size >= kHeaderFlagsMinSize) {
      std::vector<uint8_t> header = DataOf(first);
      header[kHeaderFlagsByte] &= static_cast<uint8_t>(~kHeaderFlagCleared);
      EmitBytes(result, tag, header);
    } else if (tag == kMODN && doodads) {
      EmitBytes(result, tag, doodads->modn.Bytes());
    } else if (tag == kMODD && doodads) {
      EmitBytes(result, tag, doodads->modd);
    } else {
      EmitChunk(result, tag, first);
    }
  }
  const std::optional<iff::Chunk>& mcvp = scan.first[kCanonicalRoot.size()];
  if (mcvp) EmitChunk(result, kMCVP, mcvp);
  out = std::move(result);
  return true;
}

}  // namespace qvt::modern::assets::wmo
