#pragma once
// The bone-lookup rule applied to images taken out of MD21 files.

#include <cstddef>
#include <cstdint>

namespace qvt::modern::assets::m2::md21 {

// A bone lookup that names at most four distinct bones, none with a billboard flag (0x78 in
// the low byte of the bone's flags), becomes all zeros. Works on the image of `size` bytes
// in place; entries and bone records outside the image are left alone (an entry outside
// ends the scan).
void ZeroBoneLookup(uint8_t* data, size_t size);

}  // namespace qvt::modern::assets::m2::md21
