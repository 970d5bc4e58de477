// qvt_mkhostile: writes three hostile files into an input folder for qvt_mksample, each
// shaped so that a translator walking every reference in it would do work far beyond the
// file's size.
//
//   qvt_mkhostile <input folder>
//
// Writes World/Maps/Demo/Demo_31_31.adt (a split root tile whose 256 MH2O headers all name
// the same 40,000 liquid instances, which all name the same 256 x 256 heights, the last a
// NaN) with its _tex0.adt and _obj0.adt beside it; Creature/Demo/Swarm.m2 (an MD21 model
// whose 2,000 particle emitters all name one compressed-gravity track of 4,096 entries that
// all name the same 4,096 keys); and World/wmo/Demo/Maze_000.wmo (a WMO group whose 200,000
// render batches all span the same 65,536 vertices). Exit status 0 on success, 1 on bad
// arguments, 2 on a write failure.

#include <cstdio>
#include <string>
#include <utility>

#include "fixtures/client_folder.h"
#include "fixtures/m2_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/wmo_builder.h"

namespace {

using qvt::fixtures::ByteVec;

std::string Text(const ByteVec& bytes) { return std::string(bytes.begin(), bytes.end()); }

qvt::fixtures::SplitTile SharedLiquidsTile() {
  qvt::fixtures::SplitTileOptions options;
  options.maxLayers = 6;
  options.liquidData = qvt::fixtures::SharedLiquids(40000, 255, 255, true);
  return qvt::fixtures::MakeSplitTile(options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qvt_mkhostile <input folder>\n");
    return 1;
  }
  const std::string input = argv[1];
  const qvt::fixtures::SplitTile tile = SharedLiquidsTile();
  const std::pair<std::string, std::string> files[] = {
      {"World/Maps/Demo/Demo_31_31.adt", Text(tile.root)},
      {"World/Maps/Demo/Demo_31_31_tex0.adt", Text(tile.tex)},
      {"World/Maps/Demo/Demo_31_31_obj0.adt", Text(tile.obj)},
      {"Creature/Demo/Swarm.m2", Text(qvt::fixtures::BuildMd21(qvt::fixtures::SharedGravityImage(2000, 4096, 4096)))},
      {"World/wmo/Demo/Maze_000.wmo", Text(qvt::fixtures::wmo::OverlappingBatchGroup(65536, 200000))},
  };
  for (const auto& [relative, bytes] : files) {
    if (!qvt::fixtures::WriteWholeFile(input + "/" + relative, bytes)) {
      std::fprintf(stderr, "qvt_mkhostile: cannot write %s/%s\n", input.c_str(), relative.c_str());
      return 2;
    }
    std::printf("qvt_mkhostile: %s, %zu bytes\n", relative.c_str(), bytes.size());
  }
  return 0;
}
