#pragma once
// The transform "modern-anim": a modern ".anim" file is one chunked record "AFM2" whose
// payload is the animation data the legacy client reads; the record is unwrapped.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qvt::scripts::hostext {
namespace modern_anim {

// Claims a name ending in ".anim" (any case) whose bytes begin with an "AFM2" record that
// lies inside the file; the output becomes its payload.
bool TransformAnim(std::string_view path, std::span<const uint8_t> input, std::vector<uint8_t>& output);

}  // namespace modern_anim

// Registers transform "modern-anim". Called once, from the registration of all hooks in their
// fixed order.
void RegisterModernAnimHook();

}  // namespace qvt::scripts::hostext
