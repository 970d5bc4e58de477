/*
 * Hooks the WMO translators into the host's transform registry. TransformWmo filters by the .wmo
 * suffix and reads the tag of the chunk after MVER to tell a root (MOHD) from a group (MOGP). It
 * then logs the file and forwards it to the matching translator. Roots get ResolveThunk, so the
 * file data ids they hold resolve through the host.
 */
#include "world/wmo_host.h"

#include <string>
#include <string_view>

#include "core/log.h"
#include "core/shown_name.h"
#include "core/registry.h"
#include "formats/ascii.h"
#include "formats/chunk_reader.h"
#include "formats/wmo_layout.h"
#include "world/wmo_group.h"
#include "world/wmo_iff.h"
#include "world/wmo_root.h"

namespace qvt::modern::assets::wmo {
namespace {

using common::AsciiEndsWithI;
using common::Fits;
using common::LoadU32LE;
using common::ReversedTag;

namespace group_header = structure::wmo::group_header;
namespace group_flags = structure::wmo::group_flags;

constexpr uint32_t kMOHD = ReversedTag("MOHD");
constexpr uint32_t kMOGP = ReversedTag("MOGP");


// Resolves through the registry's resolvers and marks resolved ".blp" paths as modern
// textures. The user pointer is not used.
bool ResolveThunk(void*, uint32_t fileDataId, std::string& path) {
  const bool ok = host::ResolveFdid(fileDataId, path);
  // The suffix test ignores case, and only successful resolutions are marked.
  if (ok && AsciiEndsWithI(path, ".blp")) host::MarkModernTexture(path);
  return ok;
}

bool TransformWmo(std::string_view name, host::ByteSpan input, host::Bytes& out) {
  if (!AsciiEndsWithI(name, ".wmo")) return false;
  uint64_t secondAt = 0;
  if (!common::iff::ChunkAfterVersion(input, secondAt)) return false;
  const uint32_t second = LoadU32LE(input.data() + secondAt);
  if (second == kMOHD) {
    core::log::Printf("modern-wmo root: %.*s", core::log::ShownLength(name), name.data());
    return TranslateWmoRoot(input, ResolveCtx{&ResolveThunk, nullptr}, out);
  }
  if (second == kMOGP) {
    // The line needs only the flags within the file: the MOGP chunk itself may be cut short.
    const uint64_t flagsAt = secondAt + 8 + group_header::kFlags;
    // When the 4 flag bytes do not lie within the input, the log line is skipped but translation
    // is still attempted.
    if (Fits(input.size(), flagsAt, 4)) {
      const uint32_t flags = LoadU32LE(input.data() + flagsAt);
      core::log::Printf("modern-wmo grp: %.*s flags=0x%08X ext=%d int=%d", core::log::ShownLength(name), name.data(),
                        flags, (flags & group_flags::kExterior) != 0 ? 1 : 0,
                        (flags & group_flags::kInterior) != 0 ? 1 : 0);
    }
    return TranslateWmoGroup(input, out);
  }
  // Any other second chunk is not transformed here.
  return false;
}

}  // namespace

void RegisterWmoHooks() { host::RegisterTransform("modern-wmo", &TransformWmo); }

}  // namespace qvt::modern::assets::wmo
