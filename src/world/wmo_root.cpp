/*
 * Rewrites a WMO root into the legacy chunk set and order. TranslateWmoRoot scans the chunk index
 * once into a RootScan. The material pass then edits a copy of MOMT in place and appends paths to
 * a MOTX name block, so it must run before MOTX is written. When MODI and a whole MODD definition
 * exist, the doodad pass rebuilds MODN and MODD. The scan and the material results decide whether
 * any output is made; if it is, chunks go out in kCanonicalRoot order, with MCVP last.
 */
#include "world/wmo_root.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "formats/byte_writer.h"
#include "formats/chunk_index.h"
#include "formats/wmo_layout.h"
#include "world/wmo_iff.h"
#include "world/wmo_names.h"

namespace qvt::modern::assets::wmo {
namespace {

using common::ByteView;
using common::ByteWriter;
using common::Chunk;
using common::ChunkIndex;
using common::LoadU32LE;
using common::ReversedTag;
namespace iff = common::iff;
namespace layout = structure::wmo;
namespace material = layout::material;
namespace doodad = layout::doodad;

constexpr uint32_t kMOHD = ReversedTag("MOHD");
constexpr uint32_t kMOTX = ReversedTag("MOTX");
constexpr uint32_t kMOMT = ReversedTag("MOMT");
constexpr uint32_t kMODN = ReversedTag("MODN");
constexpr uint32_t kMODD = ReversedTag("MODD");
constexpr uint32_t kMODI = ReversedTag("MODI");
constexpr uint32_t kMOSI = ReversedTag("MOSI");
constexpr uint32_t kMOUV = ReversedTag("MOUV");
constexpr uint32_t kGFID = ReversedTag("GFID");
// MCVP is not in kCanonicalRoot, yet it is kept and written after every canonical chunk.
constexpr uint32_t kMCVP = ReversedTag("MCVP");

// For this shader the second texture is copied into the first field, and the shader becomes legacy
// 0 because `legacy` keeps its starting value.
constexpr uint32_t kShaderWithSecondTexture = 23;
// The low byte of the MOHD flags holds the bit newer roots set and the legacy client reads
// otherwise.
constexpr size_t kHeaderFlagsByte = layout::root_header::kFlags;
// A MOHD payload shorter than this is copied unchanged.
constexpr size_t kHeaderFlagsMinSize = layout::root_header::kFlags + 2;
constexpr uint8_t kHeaderFlagCleared = 0x08;

// Position of a tag in kCanonicalRoot; MCVP right after it; -1 for any other tag.
int RootSlot(uint32_t tag) {
  // A linear search over the 17 tags, run once per chunk by ScanRoot.
  for (size_t i = 0; i < kCanonicalRoot.size(); ++i) {
    if (kCanonicalRoot[i] == tag) return static_cast<int>(i);
  }
  // MCVP takes slot 17, which matches the extra entry in RootScan::first.
  return tag == kMCVP ? static_cast<int>(kCanonicalRoot.size()) : -1;
}

// The chunks the translation reads, pointing into the root's chunk index.
struct RootScan {
  // Entry i is the first chunk tagged kCanonicalRoot[i], or null; these are copied as they stand.
  std::array<const Chunk*, kCanonicalRoot.size() + 1> first{};  // + MCVP
  // The translations read these, while the plain copies use `first`; when a tag repeats, the two
  // can be different chunks.
  const Chunk *motx = nullptr, *momt = nullptr, *modd = nullptr, *modi = nullptr;  // the last of each
  // Decides whether the MOHD flag bit is cleared.
  bool modern = false;
  // Any tag outside kCanonicalRoot and MCVP, MODI or GFID for example, makes translation needed;
  // such chunks are not written out. MODI, MOSI, MOUV and GFID are all unknown tags, so a modern
  // root is always translated.
  bool unknown = false;
};

RootScan ScanRoot(const ChunkIndex& root) {
  RootScan scan;
  for (size_t slot = 0; slot < kCanonicalRoot.size(); ++slot) scan.first[slot] = root.First(kCanonicalRoot[slot]);
  scan.first[kCanonicalRoot.size()] = root.First(kMCVP);
  scan.motx = root.Last(kMOTX);
  scan.momt = root.Last(kMOMT);
  scan.modd = root.Last(kMODD);
  scan.modi = root.Last(kMODI);
  for (const Chunk& c : root.All()) {
    if (c.tag == kMODI || c.tag == kMOSI || c.tag == kMOUV || c.tag == kGFID) scan.modern = true;
    if (RootSlot(c.tag) < 0) scan.unknown = true;
  }
  return scan;
}

// A null chunk gives an empty vector, so a root without MOMT is still written with an empty MOMT.
std::vector<uint8_t> DataOf(const Chunk* chunk) {
  if (chunk == nullptr) return {};
  return std::vector<uint8_t>(chunk->payload.begin(), chunk->payload.end());
}

void StoreU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { ByteWriter(bytes).PatchU32(at, value); }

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
  // Trailing bytes that do not fill a whole material stay in `mats` as they are.
  pass.count = static_cast<uint32_t>(mats.size() / material::kSize);
  std::optional<uint32_t> fallback;
  std::string path;
  for (uint32_t i = 0; i < pass.count; ++i) {
    const size_t base = static_cast<size_t>(i) * material::kSize;
    uint8_t* const m = mats.data() + base;

    // The tail is checked before it is cleared, so tailNonZero reports the input and not the
    // result.
    for (size_t b = material::kTail; b < material::kSize; ++b) pass.tailNonZero |= m[b] != 0;
    std::memset(m + material::kTail, 0, material::kSize - material::kTail);

    const uint32_t shader = LoadU32LE(m + material::kShader);
    if (i == 0) pass.shader0 = shader;
    uint32_t legacy = 0;
    if (shader == kShaderWithSecondTexture) {
      StoreU32(mats, base + material::kTexture1, LoadU32LE(m + material::kTexture2));
    } else if (shader < kShaderRemapTable.size()) {
      legacy = kShaderRemapTable[shader];
    }
    if (legacy != shader) {
      StoreU32(mats, base + material::kShader, legacy);
      pass.shaderChanged = true;
      ++pass.collapsed;
    }

    for (size_t f = 0; f < kMomtTexOffsets.size(); ++f) {
      const size_t field = base + kMomtTexOffsets[f];
      const uint32_t value = LoadU32LE(mats.data() + field);
      // MOTX grows inside this loop, so the threshold rises. With a 40-byte MOTX, a field of 12 is
      // kept and a field of 1234 is looked up.
      if (value < motx.Size()) continue;  // a MOTX offset already
      if (ctx.ResolveAny(value, path)) {
        StoreU32(mats, field, motx.FindOrAppend(path));
        ++pass.resolved;
        if (i == 0) pass.texts0[f] = path;
      } else {
        // The fallback is either an earlier material's first texture or kFallbackTexture. The
        // fallback texture is appended at most once and then reused.
        if (!fallback) fallback = motx.FindOrAppend(kFallbackTexture);
        StoreU32(mats, field, *fallback);
        ++pass.fallbacks;
        if (i == 0) pass.texts0[f] = "<fdid " + std::to_string(value) + ">";
      }
    }
    // An unresolved texture takes the first texture of the first material that has one.
    if (!fallback) {
      // The first field has been translated by now, so this reads an offset.
      const uint32_t first = LoadU32LE(mats.data() + base + material::kTexture1);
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
DoodadPass RebuildDoodadNames(const Chunk& modi, const Chunk& modd, const ResolveCtx& ctx) {
  DoodadPass pass;
  // A MODI entry that does not resolve keeps offset 0, so any definition that points at it gets
  // the empty name.
  pass.modn.AppendZero();
  // Trailing bytes short of a whole FileDataID are ignored.
  const auto count = static_cast<uint32_t>(modi.payload.size() / 4);
  std::vector<uint32_t> offsets(count, 0);
  uint32_t resolved = 0;
  std::string path;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ctx.Resolve(LoadU32LE(modi.payload.data() + static_cast<size_t>(i) * 4), path)) continue;
    offsets[i] = pass.modn.FindOrAppend(path);
    ++resolved;
  }
  pass.modd.assign(modd.payload.begin(), modd.payload.end());
  const auto defs = static_cast<uint32_t>(modd.payload.size() / doodad::kSize);
  for (uint32_t d = 0; d < defs; ++d) {
    const size_t at = static_cast<size_t>(d) * doodad::kSize + doodad::kNameAndFlags;
    const uint32_t word = LoadU32LE(pass.modd.data() + at);
    // The masked bits of the word hold an index into MODI. They are replaced by that entry's MODN
    // offset, and the bits above the mask are kept.
    const uint32_t index = word & doodad::kNameMask;
    // An index past the end of MODI gets offset 0, the empty name.
    const uint32_t name = index < count ? offsets[index] & doodad::kNameMask : 0;
    StoreU32(pass.modd, at, (word & ~doodad::kNameMask) | name);
  }
  core::log::Printf("wmo-doodad: MODI %u (resolved %u) -> MODN names, %u defs (blob %u B)", count,
                    resolved, defs, static_cast<uint32_t>(pass.modn.Size()));
  return pass;
}

}  // namespace

bool TranslateWmoRoot(ByteView input, const ResolveCtx& ctx, std::vector<uint8_t>& out) {
  // The chunk reader takes a 32-bit length.
  if (input.size() > std::numeric_limits<uint32_t>::max()) return false;
  const iff::Reader root(input.data(), static_cast<uint32_t>(input.size()));
  const RootScan scan = ScanRoot(root.Index());

  // The block starts from the last MOTX payload, so offsets already in the materials stay valid.
  NameBlock motx(scan.motx ? scan.motx->payload : ByteView());
  std::vector<uint8_t> materials = DataOf(scan.momt);
  MaterialPass mats;
  // Without MOMT, `mats` keeps its zero counters and no "wmo-mat" line is logged.
  if (scan.momt) mats = TranslateMaterials(materials, motx, ctx);

  std::optional<DoodadPass> doodads;
  // MODD needs at least one whole definition; a shorter MODD is copied as it stands.
  if (scan.modi && scan.modd && scan.modd->payload.size() >= doodad::kSize) {
    doodads = RebuildDoodadNames(*scan.modi, *scan.modd, ctx);
  }

  if (motx.Size() == 0) motx.AppendZero();

  // A rebuilt doodad block alone does not trigger output. A missing MOTX does, and so does an
  // unknown tag, which every modern root has.
  const bool translate = scan.unknown || mats.resolved > 0 || mats.fallbacks > 0 || mats.tailNonZero ||
                         mats.shaderChanged || !scan.motx;
  if (!translate) return false;

  std::vector<uint8_t> result;
  // The extra room covers the rebuilt name blocks and 18 chunk headers of 8 bytes each.
  result.reserve(input.size() + motx.Size() + (doodads ? doodads->modn.Size() : 0) + 8 * 18);
  ByteWriter w(result);
  // Every canonical tag is visited; an absent chunk is passed to CopyOrEmpty as null.
  for (size_t slot = 0; slot < kCanonicalRoot.size(); ++slot) {
    const uint32_t tag = kCanonicalRoot[slot];
    const Chunk* const first = scan.first[slot];
    if (tag == kMOTX) {
      w.WholeChunk(tag, motx.Bytes());
    } else if (tag == kMOMT) {
      w.WholeChunk(tag, materials);
    } else if (tag == kMOHD && scan.modern && first && first->payload.size() >= kHeaderFlagsMinSize) {
      std::vector<uint8_t> header = DataOf(first);
      // Only the one bit is cleared; every other header byte is copied.
      header[kHeaderFlagsByte] &= static_cast<uint8_t>(~kHeaderFlagCleared);
      w.WholeChunk(tag, header);
    } else if (tag == kMODN && doodads) {
      w.WholeChunk(tag, doodads->modn.Bytes());
    } else if (tag == kMODD && doodads) {
      w.WholeChunk(tag, doodads->modd);
    } else {
      w.CopyOrEmpty(tag, first);
    }
  }
  const Chunk* const mcvp = scan.first[kCanonicalRoot.size()];
  if (mcvp) w.WholeChunk(kMCVP, mcvp->payload);
  // `out` is replaced only on this path; every return of false leaves it untouched.
  out = std::move(result);
  return true;
}

}  // namespace qvt::modern::assets::wmo
