#pragma once
// What a bake produces: every name of the client's modern layer (its loose patch folders and
// extra patch archives), each once, sorted into the order in which the baked files are
// written, with the files that only feed a translation marked as such.
//
// A name the modern layer lists is produced, unless it only feeds a translation and the
// legacy client never asks for it: the siblings of a split tile ("<x>_tex0.adt",
// "<x>_obj0.adt" and any other "<tile>_<name>.adt"), the map companions a WDT translation
// leaves alone ("_occ", "_lgt", "_fogs", "_mpv", "_tex", "_obj" ".wdt"), ".skel" skeletons,
// drop-in ".m3", ".m3a", ".m3cfg" and ".dds" files, and client tables (".db2"). Those feed
// names of their own: a sibling its tile (and a "_tex0.adt" its map's WDT), a skeleton its
// model, a drop-in model in a loose folder its ".m2" and "00.skin", a ".dds" there its ".blp".
//
// The order: every name but the textures (".blp"), sorted by the bytes of the lower-cased
// name, then the textures, sorted the same way; so textures come after every model and world
// object whose translation names them.

#include <cstddef>
#include <string>
#include <vector>

#include "data/mpq_store.h"

namespace qvt::host::bake {

enum class Role : unsigned char {
  Product,  // produced as serve mode would produce an open of it
  Source,   // only feeds a translation: never produced, never written
};

struct PlanItem {
  std::string name;    // as written into the output: "\" separators, spelled as first listed
  std::string key;     // the lower-cased name: its place in the order and its identity
  std::string source;  // the folder or archive that listed it, or listed what fed it
  Role role = Role::Product;
  bool loose = false;    // the name itself is a file of a loose patch folder
  bool listed = false;   // the name itself is a file of the modern layer
  bool texture = false;  // a ".blp": produced after every name that is not one
  // Made by the drop-in provider (from a loose ".m3" or ".dds"), which makes one file at a
  // time, whichever thread asks.
  bool dropIn = false;
  std::vector<std::string> feeds;  // modern-layer files it is built from (siblings, skeleton, ...)
};

struct Plan {
  std::vector<PlanItem> items;  // in write order
  size_t firstTexture = 0;      // index of the first texture; items.size() when there is none
  size_t products = 0;          // items with Role::Product
  std::vector<std::string> unlisted;  // archives whose names could not be listed
};

// The plan for a modern layer, given in search order (MpqStore::ModernLayerNames): where a
// name is listed by several sources, the first in search order gives its spelling and source.
Plan MakePlan(const std::vector<mpq::MpqStore::LayerNames>& layer);

}  // namespace qvt::host::bake
