#pragma once
// Which names the translations build from a modern file besides the file's own name: a
// terrain tile merges its "_tex0.adt" and "_obj0.adt" siblings, whether a map's tiles have
// "_tex0.adt" files decides its WDT's alpha flag, and a model merges its ".skel" skeleton.

#include <string>
#include <string_view>
#include <vector>

namespace qvt::host {

// The names built from `source` (a client path, any letter case, either separator), spelled
// as the source is: for "<x>_tex0.adt" the tile "<x>.adt" and, when that is a tile name
// ("<map>_<A>_<B>.adt"), the map's "<map>.wdt"; for "<x>_obj0.adt" the tile "<x>.adt"; for
// "<x>.skel" the model "<x>.m2". Nothing for any other name.
std::vector<std::string> ProductsOfSource(std::string_view source);

}  // namespace qvt::host
