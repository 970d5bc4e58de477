/*
 * Turns a modern ".anim" file into the bytes the legacy client reads. It checks the name, reads
 * the first chunk and, when that chunk is tagged "AFM2", makes its payload the whole output and
 * logs the sizes before and after. RegisterModernAnimHook adds the function to the host's
 * transforms under "modern-anim".
 */
#include "models/anim_host.h"

#include "core/log.h"
#include "core/shown_name.h"
#include "core/registry.h"
#include "formats/ascii.h"
#include "formats/chunk_reader.h"

namespace qvt::scripts::hostext {
namespace modern_anim {
namespace {

using modern::assets::common::AsciiEndsWithI;
using modern::assets::common::Chunk;
using modern::assets::common::ChunkWalker;
using modern::assets::common::ForwardTag;

constexpr uint32_t kAfm2 = ForwardTag("AFM2");

}  // namespace

bool TransformAnim(std::string_view path, std::span<const uint8_t> input, std::vector<uint8_t>& output) {
  // The name is tested first, so files of other types are declined without their bytes being read.
  if (!AsciiEndsWithI(path, ".anim")) return false;
  Chunk record;
  // Only the first chunk is read, and anything after it is dropped. On a false return, output has
  // not been touched.
  if (!ChunkWalker(input).Next(record) || record.tag != kAfm2) return false;
  output.assign(record.payload.begin(), record.payload.end());
  core::log::Printf("modern-anim: %.*s unwrapped (%u -> %u bytes)", core::log::ShownLength(path), path.data(),
                    static_cast<unsigned>(input.size()), static_cast<unsigned>(output.size()));
  return true;
}

}  // namespace modern_anim

void RegisterModernAnimHook() { host::RegisterTransform("modern-anim", modern_anim::TransformAnim); }

}  // namespace qvt::scripts::hostext
