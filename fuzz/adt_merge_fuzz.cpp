// Feeds the split-tile merge three files cut from one input: two u32 lengths (taken modulo
// what is left), then the root, the texture file and the object file back to back. Every
// merge that succeeds must produce a tile the legacy client can walk.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "formats/chunk_reader.h"
#include "world/adt_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qvt::modern::assets::common::LoadU32LE;
  if (size < 8) return 0;
  const std::span<const uint8_t> rest(data + 8, size - 8);
  const size_t rootLength = LoadU32LE(data) % (rest.size() + 1);
  const size_t texLength = LoadU32LE(data + 4) % (rest.size() - rootLength + 1);
  const auto root = rest.subspan(0, rootLength);
  const auto tex = rest.subspan(rootLength, texLength);
  const auto obj = rest.subspan(rootLength + texLength);
  std::vector<uint8_t> out;
  const qvt::modern::adt::ResolveCtx resolver{qvt::fixtures::FixtureResolve, nullptr};
  if (!qvt::modern::adt::MergeSplitAdt(root, tex, obj, out, "fuzz.adt", resolver)) {
    if (!out.empty()) std::abort();  // a declined merge leaves the output alone
    return 0;
  }
  const auto problems = qvt::fixtures::ValidateLegacyAdt(out, qvt::fixtures::AdtChecks::kStructure);
  if (!problems.empty()) {
    std::fprintf(stderr, "%s\n", problems.front().c_str());
    std::abort();
  }
  return 0;
}
