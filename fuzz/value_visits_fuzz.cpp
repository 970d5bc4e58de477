// Drives ValueVisits with runs taken from the input: an image size, then (offset, count)
// pairs mapped onto runs that lie within the image, of every byte alignment, overlapping at
// will. Each run's visits must be exactly the values of the run a plain per-byte table has
// not marked yet, in ascending order, each once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/byte_reader.h"
#include "models/m2_downport_visits.h"

namespace {

using qvt::modern::assets::common::ByteReader;
using qvt::modern::assets::common::ByteView;
using qvt::modern::assets::m2::ValueVisits;

// Two pages of links per alignment and a little more, so runs cross page ends and reach
// past the last full page.
constexpr uint32_t kMaxImage = 2 * 4096 + 16;
constexpr int kMaxRuns = 256;
// A count at or above this runs to the end of the image.
constexpr uint16_t kToTheEnd = 0xF000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  ByteReader in(ByteView(input, size));
  const uint32_t imageSize = in.U16() % (kMaxImage + 1);
  if (in.Failed()) return 0;

  ValueVisits visits(imageSize);
  std::vector<bool> handedOut(imageSize);
  std::vector<uint32_t> expected;
  std::vector<uint32_t> got;
  for (int run = 0; run < kMaxRuns; ++run) {
    const uint16_t rawOffset = in.U16();
    const uint16_t rawCount = in.U16();
    if (in.Failed()) break;
    const uint32_t offset = rawOffset % (imageSize + 1);
    const uint32_t fits = (imageSize - offset) / 4;
    const uint32_t count = rawCount >= kToTheEnd ? fits : rawCount % (fits + 1);

    expected.clear();
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t at = offset + 4 * k;
      if (handedOut[at]) continue;
      handedOut[at] = true;
      expected.push_back(at);
    }
    got.clear();
    visits.ForEachNew(offset, count, [&](uint32_t at) { got.push_back(at); });
    if (got != expected) {
      const auto apart = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
      std::fprintf(stderr, "run %d (offset %u, count %u): %zu visits, %zu due, apart from visit %td on\n", run, offset,
                   count, got.size(), expected.size(), apart);
      std::abort();
    }
  }
  return 0;
}
