// qvt_mkterrain: writes the three files of a generated split terrain tile, for sample
// clients and demonstrations.
//
//   qvt_mkterrain <root file> <texture file> <object file> [seed]
//
// The root tile, its "_tex0.adt" and its "_obj0.adt" go to the given paths (parent folders
// are created). Textures are named in the texture file (MTEX), placements by FileDataID.
// Exit status 0 on success, 1 on bad arguments, 2 on a write failure.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/client_folder.h"
#include "fixtures/terrain_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: qvt_mkterrain <root file> <texture file> <object file> [seed]\n");
    return 1;
  }
  qvt::fixtures::SplitTileOptions options;
  if (argc == 5) options.seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  options.maxLayers = 6;
  const qvt::fixtures::SplitTile tile = qvt::fixtures::MakeSplitTile(options);
  const auto text = [](const qvt::fixtures::ByteVec& b) { return std::string(b.begin(), b.end()); };
  if (!qvt::fixtures::WriteWholeFile(argv[1], text(tile.root)) ||
      !qvt::fixtures::WriteWholeFile(argv[2], text(tile.tex)) ||
      !qvt::fixtures::WriteWholeFile(argv[3], text(tile.obj))) {
    std::fprintf(stderr, "qvt_mkterrain: cannot write the tile\n");
    return 2;
  }
  return 0;
}
