#pragma once
// Where a cached file came from, so that a cache can let go of it when that changes.
//
// `source` is the name the file was read or built under: the requested name itself, or the
// alias that stood in for it. A file built under a name may also have read that name's
// siblings (a terrain tile's texture and object files, a model's skeleton); whoever drops
// entries works those out from the source.
//
// `generation` is the cache's generation (see the caches' Generation()) read before the
// first byte of the file was read. A cache refuses a file whose generation is no longer its
// own: a drop came in meanwhile, and the file may hold bytes from before the change.

#include <cstdint>
#include <string_view>

namespace qvt::scripts::hostext {

struct ProductOrigin {
  std::string_view source;
  uint64_t generation = 0;
};

}  // namespace qvt::scripts::hostext
