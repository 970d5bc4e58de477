#pragma once
// Liquids of a merged terrain tile: modern MH2O instances carry liquid types and vertex
// formats the legacy client does not know.

#include <cstdint>
#include <vector>

namespace qvt::modern::adt {

// Patches a copy of MH2O data in place: every instance of the first 256 chunk headers gets
// its liquid type mapped to a legacy one; a vertex format of 2 or more becomes 0 (heights
// kept) when the type is not water and its heights are all finite and within +-4096, else
// 2 with no vertex data. Instances that do not lie wholly within the data end the header's
// list; nothing outside the data is read or written. An instance that several headers name
// is patched once, by the first; the work grows with the data, not with the number of times
// instances and heights are named.
void PatchLiquids(std::vector<uint8_t>& mh2o);

}  // namespace qvt::modern::adt
