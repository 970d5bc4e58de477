// qvt_mkm3: writes a sample drop-in model as a modder would put it into a loose patch folder:
// "<stem>.m3" (a small animated model with bones, a material, a particle and a ribbon
// emitter), "<stem>.m3a" (the same file as its animation library), "<stem>.m3cfg" (options
// that map its sequences to legacy animation ids and mesh the ribbon) and "sample.dds" (the
// material's texture, DXT1) beside them.
//
//   qvt_mkm3 <folder> <stem>
//
// Missing parent folders are created. Exit status 0 on success, 1 on bad arguments, 2 when a
// file cannot be written.

#include <cstdio>
#include <string>
#include <string_view>

#include "fixtures/client_folder.h"
#include "fixtures/dds_writer.h"
#include "fixtures/m3_writer.h"

namespace {

bool Write(const std::string& path, const qvt::fixtures::ByteVec& bytes) {
  if (qvt::fixtures::WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return true;
  }
  std::fprintf(stderr, "qvt_mkm3: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qvt_mkm3 <folder> <stem>\n");
    return 1;
  }
  const std::string base = std::string(argv[1]) + "/" + argv[2];
  qvt::fixtures::M3SampleOptions options;
  options.vertices = 96;
  options.regions = 4;
  options.bones = 6;
  options.sequences = 3;
  options.keys = 10;
  const qvt::fixtures::ByteVec model = qvt::fixtures::M3SampleFile(options);
  const std::string cfg = "# sample options\nmap = Seq0:0,Seq1:4,Seq2:5\nribmesh = 1\nparcolor = 255, 200, 160\n";
  if (!Write(base + ".m3", model) || !Write(base + ".m3a", model) ||
      !Write(base + ".m3cfg", qvt::fixtures::ByteVec(cfg.begin(), cfg.end())) ||
      !Write(std::string(argv[1]) + "/sample.dds", qvt::fixtures::MakeDds(qvt::fixtures::Dds("DXT1", 64, 64, 7)))) {
    return 2;
  }
  std::printf("qvt_mkm3: %s.m3 (%zu bytes), .m3a, .m3cfg and sample.dds\n", base.c_str(), model.size());
  return 0;
}
