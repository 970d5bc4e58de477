#include <cerrno>
#include <cstring>

#include "platform/last_error.h"

namespace qvt::platform {

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

void SetLastErrorCode(uint32_t code) { errno = static_cast<int>(code); }

std::string ErrorText(uint32_t code) {
  char buffer[256];
  // The GNU strerror_r: the text may be a static one instead of the buffer.
  return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

}  // namespace qvt::platform
