#pragma once
// The calling thread's last operating-system error code, as the failed call left it.

#include <cstdint>

namespace qvt::platform {

uint32_t LastErrorCode();

}  // namespace qvt::platform
