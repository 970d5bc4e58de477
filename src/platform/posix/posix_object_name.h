#pragma once
// Internal to the POSIX implementation: how a session-local kernel-object name becomes a
// POSIX shared-memory name. "Local\X" is the object "/X" (visible as /dev/shm/X); a name
// without that prefix is used as it stands after the leading "/".

#include <string>
#include <string_view>

namespace qvt::platform::posix {

inline std::string ObjectName(std::string_view name) {
  constexpr std::string_view kLocalPrefix = "Local\\";
  if (name.starts_with(kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
  std::string object = "/";
  object.append(name);
  return object;
}

// Owner read and write only: the objects carry the session's requests and files.
inline constexpr unsigned kObjectMode = 0600;

}  // namespace qvt::platform::posix
