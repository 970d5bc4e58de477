#pragma once
// The calling thread's last operating-system error code, as the failed call left it.
//
// Every platform function says in its header what it returns on failure and which value
// this then holds. On POSIX it is the errno value (EACCES, ENOENT, ...); it is only
// meaningful right after a call that failed, and any later call may change it.

#include <cstdint>
#include <string>

namespace qvt::platform {

// Thread-safe: each thread has its own value. Cannot fail.
uint32_t LastErrorCode();

// Sets the calling thread's value: for a library that keeps its own record of the system
// error behind a failure, so that its caller finds it where every other failure puts it.
// Thread-safe. Cannot fail.
void SetLastErrorCode(uint32_t code);

// The system's text for an error code ("No such file or directory" for ENOENT).
// Thread-safe. Cannot fail: an unknown code gets a text that gives its number.
std::string ErrorText(uint32_t code);

}  // namespace qvt::platform
