// qvt_mkmodel: writes a sample modern creature, as newer clients ship it, for sample clients.
//
//   qvt_mkmodel <model file> <skeleton file>
//
// The model file is a chunked MD21 model (camera, particle emitter, newer animation ids, a
// texture named only by its FileDataID); the skeleton file is its ".skel" sibling with the
// sequences and one keyed bone. Missing parent folders are created. Exit status 0 on
// success, 1 on bad arguments, 2 on a write failure.

#include <cstdio>
#include <string>

#include "fixtures/client_folder.h"
#include "fixtures/m2_sample.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qvt_mkmodel <model file> <skeleton file>\n");
    return 1;
  }
  const qvt::fixtures::SampleCreature sample = qvt::fixtures::BuildSampleCreature();
  const struct {
    const char* path;
    const qvt::fixtures::ByteVec& bytes;
  } files[] = {{argv[1], sample.md21}, {argv[2], sample.skel}};
  for (const auto& file : files) {
    if (!qvt::fixtures::WriteWholeFile(file.path, std::string(file.bytes.begin(), file.bytes.end()))) {
      std::fprintf(stderr, "qvt_mkmodel: cannot write %s\n", file.path);
      return 2;
    }
  }
  std::printf("qvt_mkmodel: %zu-byte model, %zu-byte skeleton\n", sample.md21.size(), sample.skel.size());
  return 0;
}
