#pragma once
// Removing every shared name that begins with a given prefix: the left-overs of a process
// that died without removing its names (POSIX names outlive their processes), whatever
// numbers it gave them.

#include <cstddef>
#include <string_view>

namespace qvt::platform {

// Removes every name of a section or an event that begins with `prefix` ("Local\X_12_"
// matches "Local\X_12_1" and "Local\X_12_77", not "Local\X_123_1"). What is mapped stays
// valid. Returns how many names were removed. Does nothing where names do not outlive
// their processes (Win32).
// Thread-safe, also beside other processes making and removing names. Cannot fail as a
// whole: a name that cannot be removed (gone meanwhile, or not this user's to remove) is
// passed over and not counted; when the shared-memory folder cannot be read, nothing is
// removed and the result is 0.
size_t UnlinkSharedNamesWithPrefix(std::string_view prefix);

}  // namespace qvt::platform
