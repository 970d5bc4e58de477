// qvt_mkwmo: writes a sample world object in the newer WMO form into an input folder for
// qvt_mksample.
//
//   qvt_mkwmo <input folder>
//
// Writes World/wmo/Demo/Keep.wmo (a root naming its textures and doodad models by
// FileDataID, with newer shaders, material tails and chunks the legacy client does not
// know), World/wmo/Demo/Keep_000.wmo (a group with MPY2 polygons, near-white vertex colours,
// a batch whose material sits in its box and its sub-chunks out of the legacy order) and
// the tables patch-5.mpq/DBFilesClient/TextureFilePath.db2 and ModelFilePath.db2 that
// resolve those FileDataIDs. Exit status 0 on success, 1 on bad arguments, 2 on a write
// failure.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/db2_writer.h"
#include "fixtures/wmo_builder.h"

namespace {

using namespace qvt::fixtures::wmo;
using qvt::fixtures::db2::PathTableFile;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qvt_mkwmo <input folder>\n");
    return 1;
  }
  const std::string input = argv[1];
  const std::pair<std::string, std::string> files[] = {
      {"World/wmo/Demo/Keep.wmo", Text(SampleNewerRoot())},
      {"World/wmo/Demo/Keep_000.wmo", Text(SampleNewerGroup())},
      {"patch-5.mpq/DBFilesClient/TextureFilePath.db2",
       Text(PathTableFile({{100, "World\\wmo\\Demo\\Keep_Wall.blp"},
                           {101, "World\\wmo\\Demo\\Keep_Roof.blp"},
                           {102, "World\\wmo\\Demo\\Keep_Floor.blp"}}))},
      {"patch-5.mpq/DBFilesClient/ModelFilePath.db2", Text(PathTableFile({{400, "World\\wmo\\Demo\\Chair.m2"}}))},
  };
  for (const auto& [relative, bytes] : files) {
    if (!qvt::fixtures::WriteWholeFile(input + "/" + relative, bytes)) {
      std::fprintf(stderr, "qvt_mkwmo: cannot write %s/%s\n", input.c_str(), relative.c_str());
      return 2;
    }
  }
  std::printf("qvt_mkwmo: a WMO root, one group and two client tables in %s\n", input.c_str());
  return 0;
}
