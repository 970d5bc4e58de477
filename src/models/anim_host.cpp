#include "models/anim_host.h"

#include "core/log.h"
#include "core/registry.h"
#include "formats/ascii.h"
#include "formats/chunk_reader.h"

namespace qvt::scripts::hostext {
namespace modern_anim {
namespace {

using modern::assets::common::AsciiEndsWithI;
using modern::assets::common::Fits;
using modern::assets::common::ForwardTag;
using modern::assets::common::LoadU32LE;

constexpr uint32_t kAfm2 = ForwardTag("AFM2");
constexpr uint64_t kRecordHead = 8;

}  // namespace

bool TransformAnim(std::string_view path, std::span<const uint8_t> input, std::vector<uint8_t>& output) {
  if (!AsciiEndsWithI(path, ".anim")) return false;
  if (input.size() < kRecordHead || LoadU32LE(input.data()) != kAfm2) return false;
  const uint64_t size = LoadU32LE(input.data() + 4);
  if (!Fits(input.size(), kRecordHead, size)) return false;
  output.assign(input.begin() + kRecordHead, input.begin() + static_cast<ptrdiff_t>(kRecordHead + size));
  core::log::Printf("modern-anim: %.*s unwrapped (%u -> %u bytes)", static_cast<int>(path.size()), path.data(),
                    static_cast<unsigned>(input.size()), static_cast<unsigned>(output.size()));
  return true;
}

}  // namespace modern_anim

void RegisterModernAnimHook() { host::RegisterTransform("modern-anim", modern_anim::TransformAnim); }

}  // namespace qvt::scripts::hostext
