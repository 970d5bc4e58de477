// qvt_mktexture: writes a sample texture as a modern client ships it, uncompressed BGRA
// pixels in a BLP2 file with its full chain of levels.
//
//   qvt_mktexture <output file> <width> <height> [3|4 bytes per pixel, default 4]
//
// Missing parent folders are created. Exit status 0 on success, 1 on bad arguments, 2 when
// the file cannot be written.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fixtures/blp_writer.h"
#include "fixtures/client_folder.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: qvt_mktexture <output file> <width> <height> [3|4]\n");
    return 1;
  }
  const unsigned long width = std::strtoul(argv[2], nullptr, 10);
  const unsigned long height = std::strtoul(argv[3], nullptr, 10);
  const unsigned long bytesPerPixel = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 4;
  if (width == 0 || height == 0 || width > 4096 || height > 4096 || (bytesPerPixel != 3 && bytesPerPixel != 4)) {
    std::fprintf(stderr, "qvt_mktexture: sides from 1 to 4096, 3 or 4 bytes per pixel\n");
    return 1;
  }
  unsigned levels = 1;
  while (levels < 16 && ((width >> levels) > 0 || (height >> levels) > 0)) ++levels;
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const qvt::fixtures::ByteVec file =
      qvt::fixtures::MakeBlp2(qvt::fixtures::BgraTexture(w, h, levels, static_cast<unsigned>(bytesPerPixel)));
  if (!qvt::fixtures::WriteWholeFile(argv[1], std::string_view(reinterpret_cast<const char*>(file.data()), file.size()))) {
    std::fprintf(stderr, "qvt_mktexture: cannot write %s\n", argv[1]);
    return 2;
  }
  std::printf("qvt_mktexture: %s, %lu x %lu, %u levels, %zu bytes\n", argv[1], width, height, levels, file.size());
  return 0;
}
