#pragma once
// WMO group translation: a group file is an MVER chunk and one MOGP chunk holding a 68-byte
// group header and the group's sub-chunks. Newer groups use sub-chunks and fields the legacy
// client does not read and carry flags that disagree with the sub-chunks present.
// TranslateWmoGroup rebuilds the sub-chunk area in the legacy set and order, repairs the
// render batches, recomputes the flags and remaps the liquid type.

#include <cstdint>
#include <vector>

#include "formats/chunk_reader.h"

namespace qvt::modern::assets::wmo {

// Group flag bits the translation keeps: the flags are ANDed with this mask, then each bit
// of structure::wmo::group_flags that names a sub-chunk is set when that sub-chunk is written.
inline constexpr uint32_t kGroupFlagsKept = 0xFCFDE1FA;

// True for the tags a translatable group's first sub-chunk may have.
bool IsTranslatableGroupFirst(uint32_t tag);

// Repairs render batches of 24 bytes in place: a batch flagged 0x02 takes its material from
// byte 10 and has its box recomputed; any other batch only when its box is all zero. Boxes
// come from the batch's vertex range (floor of the minima, ceil of the maxima, clamped to
// the i16 range); vertices with a NaN coordinate are skipped, and a range without a usable
// vertex leaves the box as it is. Each box costs a logarithm of the vertex count, however
// the batches' ranges overlap.
void FixMobaChunk(uint8_t* batches, uint32_t size, const uint8_t* vertices, uint32_t vertexSize);

// True when the translated group differs from the input. A rejected input (not a group
// whose first sub-chunk is translatable) gives false with out untouched; otherwise out holds
// the translated group, the input's group chunk unchanged when the result is false.
bool TranslateWmoGroup(common::ByteView input, std::vector<uint8_t>& out);

}  // namespace qvt::modern::assets::wmo
