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
using qvt::fixtures::ByteVec;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

ByteVec SampleRoot() {
  return Root({{"MOHD", RootHeader(64, 0x08)},
               {"MOMT", Materials({{.shader = 6, .texture1 = 100, .texture2 = 101, .tail = 0x3F},
                                   {.shader = 23, .texture1 = 0, .texture2 = 101},
                                   {.shader = 1, .texture1 = 102, .texture2 = 0}})},
               {"MOGN", Names({"keep hall"})},
               {"MOGI", ByteVec(32, 0)},
               {"MODI", U32s({400, 401})},
               {"MODD", DoodadDefs({0x01000000, 0x01000001, 0x01000000})},
               {"GFID", U32s({9001})},
               {"MOUV", ByteVec(16, 0)}});
}

ByteVec SampleGroup() {
  const std::vector<std::array<float, 3>> vertices = {{0, 0, 0}, {12.5f, -3.25f, 4}, {6, 9.75f, -1.5f}};
  std::vector<Chunk> chunks = LegacyGroupChunks(vertices);
  chunks[0] = {"MPY2", Polygons2({{0x0120, 0x0003}})};
  chunks[5] = {"MOBA", Batches({{.box = {0, 0, 0, 0, 0, 2}, .lastVertex = 2, .flags = 0x02}})};
  std::swap(chunks[0], chunks[2]);  // MOVT first
  chunks.push_back({"MOGX", ByteVec(4, 0)});
  chunks.push_back({"MOCV", Colors({{240, 240, 240, 255}, {40, 80, 120, 255}, {230, 219, 250, 255}})});
  return Group({.flags = 0x400 | 0x20000 | 0x8, .batchCount = 1, .batchCount2 = 1}, chunks);
}

std::vector<uint8_t> PathTable(const std::vector<std::pair<int32_t, std::string>>& rows) {
  using namespace qvt::fixtures::db2;
  Table table;
  table.fields = {String()};
  std::vector<Row> written;
  for (const auto& [id, path] : rows) written.push_back({id, {path}});
  table.sections = {MakeSection(std::move(written))};
  return WriteDb2(table, Layout::WDC3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qvt_mkwmo <input folder>\n");
    return 1;
  }
  const std::string input = argv[1];
  const std::pair<std::string, std::string> files[] = {
      {"World/wmo/Demo/Keep.wmo", Text(SampleRoot())},
      {"World/wmo/Demo/Keep_000.wmo", Text(SampleGroup())},
      {"patch-5.mpq/DBFilesClient/TextureFilePath.db2",
       Text(PathTable({{100, "World\\wmo\\Demo\\Keep_Wall.blp"},
                       {101, "World\\wmo\\Demo\\Keep_Roof.blp"},
                       {102, "World\\wmo\\Demo\\Keep_Floor.blp"}}))},
      {"patch-5.mpq/DBFilesClient/ModelFilePath.db2", Text(PathTable({{400, "World\\wmo\\Demo\\Chair.m2"}}))},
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
