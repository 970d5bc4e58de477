#pragma once
// The steps of the in-place MD20 downport, each on a modern image of `size` bytes (at least
// 312) seen through its header. Every array a step works on is used only when it lies wholly
// inside the image (offset + count x record size <= size in 64 bits, with the modern record
// sizes); an array with count 0 or offset 0, or one that does not fit, is left as it is.

#include <cstdint>

#include "formats/m2_layout.h"

namespace qvt::modern::assets::m2 {

using structure::m2::M2Header;

namespace cameras {
// 116-byte modern cameras become 100-byte legacy ones at the same offset, field of view pi/4.
void Compact(M2Header header, uint32_t size);
}  // namespace cameras

namespace particles {
// 492-byte modern emitters become 476-byte legacy ones; texture, blend, cells and compressed
// gravity are repaired. A gravity value is converted once, however many emitters, sequences
// or overlapping key arrays name it.
void Compact(M2Header header, uint32_t size);
}  // namespace particles

namespace ribbons {
// Texture and material indexes past their tables become 0.
void Compact(M2Header header, uint32_t size);
}  // namespace ribbons

namespace animations {
// Maps eight newer animation ids to legacy ones (repointing the sequence lookup) and widens
// every blend time to the legacy u32.
void Fix(M2Header header, uint32_t size);
// The legacy id of a modern animation id, or the id itself.
uint16_t LegacyAnimationId(uint16_t id);
}  // namespace animations

namespace textures {
// The legacy client needs a texture-unit lookup; a model without one gets {0}.
bool NeedsCoordCombos(M2Header header);
// Writes the one-entry lookup at byte `size` (the old end; the buffer holds 2 more bytes).
void SynthCoordCombos(M2Header header, uint32_t size);
}  // namespace textures

}  // namespace qvt::modern::assets::m2
