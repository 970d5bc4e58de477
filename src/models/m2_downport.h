#pragma once
// The in-place MD20 downport: turns the MD20 image of a modern model (version 272..274) into
// the legacy image (version 264 layout, stamped 0x40000108) inside one buffer the caller has
// grown to WorkSize beforehand. Records shrink in place from the front; nothing is allocated
// but the sequence-lookup index of a model whose lookup needs a search and the record of
// which compressed gravity values were converted.

#include <cstddef>
#include <cstdint>

namespace qvt::modern::assets::m2::downport {

// A modern MD20 image: not null, at least 312 bytes, "MD20", version 272, 273 or 274.
// An image that could not grow by the two bytes of a texture-unit lookup within 32 bits is
// refused too.
bool IsConvertible(const uint8_t* data, size_t size);

// The buffer size the downport needs: size + 2 for a convertible image without a
// texture-unit lookup, else size.
size_t WorkSize(const uint8_t* data, size_t size);

// Converts the image of `size` bytes in place; `capacity` is the usable buffer size. False,
// with the buffer unchanged, when the image is not convertible or capacity is below size (or
// below size + 2 when a texture-unit lookup must be added). Otherwise true: records and
// arrays that do not lie inside the image are skipped, never failed.
bool ProcessInPlace(uint8_t* data, size_t size, size_t capacity);

// One info line summarising an image; changes nothing. Silent below 312 bytes.
void Inspect(const uint8_t* data, size_t size);

}  // namespace qvt::modern::assets::m2::downport
