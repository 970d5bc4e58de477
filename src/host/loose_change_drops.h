#pragma once
// Keeps the serve loop's caches true to the loose folders: when a loose file appears,
// disappears or is written, the byte cache and the transform cache drop what they hold under
// that name in any letter case or separator spelling, and what was built from it under
// another name, so that the next open reads it anew. A file whose production began before
// the change is not stored by either cache (their generations).
//
// The drop-in model provider keeps its conversions in memory of its own, for the life of the
// process: its sources are not followed.

#include <set>
#include <string>

namespace qvt::host {

// Registers DropProductsOf with the loose-folder indexes; call once, before the stores mount.
void DropCachedOnLooseChanges();

// The listener: drops from both caches what is held under the changed files' names (lower-
// case client names) and what was built from them (ProductsBuiltFrom), the transform cache
// first.
void DropProductsOf(const std::set<std::string>& lowerNames);

// The lower-case client names of what the translations build from the changed files
// (lower-case client names): each file itself; the terrain tile whose "_tex0.adt" or
// "_obj0.adt" it is (the merge reads both); the model ".m2" whose ".skel" it is (the
// skeleton merge); and the map's ".wdt" for a tile's "_tex0.adt" (whether one exists decides
// the WDT's alpha flag).
std::set<std::string> ProductsBuiltFrom(const std::set<std::string>& changed);

}  // namespace qvt::host
