/*
 * Reads a variable with std::getenv and copies its value; a null name reads as unset.
 */
#include "platform/env.h"

#include <cstdlib>

namespace qvt::platform {

std::optional<std::string> GetEnv(const char* name) {
  if (name == nullptr) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace qvt::platform
