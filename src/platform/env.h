#pragma once
// Process environment.

#include <optional>
#include <string>

namespace qvt::platform {

// The value of an environment variable, or nothing when it is not set. An empty value is
// returned as an empty string; callers decide whether that counts as set.
// Thread-safe while nothing changes the environment (nothing in this system does); cannot
// fail, and leaves LastErrorCode alone.
std::optional<std::string> GetEnv(const char* name);

}  // namespace qvt::platform
