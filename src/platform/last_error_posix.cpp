#include <cerrno>

#include "platform/last_error.h"

namespace qvt::platform {

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

}  // namespace qvt::platform
