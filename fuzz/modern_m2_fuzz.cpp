// Feeds arbitrary bytes to the modern-model steps. The first byte picks the step:
//   0  downport::ProcessInPlace on the rest (capacity n, then n + 2)
//   1  md21::Dechunk of the rest, with a resolver that names every id
//   2  skel::Merge: the next two bytes split the rest into a ".skel" file and an image
//   3  md21::ZeroBoneLookup on the rest
// A refusal must leave the bytes as they were; nothing may read or write past a buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "models/bone_lookup.h"
#include "models/m2_downport.h"
#include "models/md21_dechunk.h"
#include "models/skel_merge.h"

namespace {

namespace m2 = qvt::modern::assets::m2;
using Bytes = std::vector<uint8_t>;

bool ResolveAll(uint32_t id, std::string& path) {
  path = id % 2 == 0 ? "World\\Fuzz\\a.blp" : "";
  return true;
}

void Downport(const uint8_t* data, size_t size) {
  for (const size_t extra : {size_t{0}, size_t{2}}) {
    Bytes image(data, data + size);
    image.resize(size + extra, 0);
    const Bytes before = image;
    if (!m2::downport::ProcessInPlace(image.data(), size, image.size()) && image != before) std::abort();
    if (m2::downport::WorkSize(data, size) > size + 2) std::abort();
  }
}

void Dechunk(const uint8_t* data, size_t size) {
  Bytes out = {0xAB};
  if (!m2::md21::Dechunk({data, size}, ResolveAll, out) && out != Bytes{0xAB}) std::abort();
}

void Merge(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t split = std::min<size_t>(size - 2, data[0] | data[1] << 8);
  const Bytes skel(data + 2, data + 2 + split);
  Bytes image(data + 2 + split, data + size);
  const Bytes before = image;
  const bool merged = m2::skel::Merge(skel, image);
  if (!merged && image != before) std::abort();
  if (image.size() > before.size() + skel.size()) std::abort();
}

void BoneLookup(const uint8_t* data, size_t size) {
  Bytes image(data, data + size);
  m2::md21::ZeroBoneLookup(image.data(), image.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: Downport(rest, n); break;
    case 1: Dechunk(rest, n); break;
    case 2: Merge(rest, n); break;
    default: BoneLookup(rest, n); break;
  }
  return 0;
}
