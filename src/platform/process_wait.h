#pragma once
// Waiting for another process to end.

#include <cstdint>

#include "platform/wait.h"

namespace qvt::platform {

struct ProcessHandle {
  void* native = nullptr;  // the platform's handle of the watched process
};

// Opens the process with that id for waiting. False when no such process exists or it
// cannot be watched.
// Thread-safe. On false, LastErrorCode: ESRCH (no such process; also pid 0 or above
// INT_MAX), else pidfd_open's errno (ENOSYS before Linux 5.3, EMFILE, ...).
bool OpenProcessForWait(uint32_t pid, ProcessHandle& out);

// Whether a process with that id exists, also one that has ended but was not yet reaped and
// one that this process may not watch or signal.
bool ProcessExists(uint32_t pid);

// Waits until the process has ended (Signalled), for at most `timeoutMs` milliseconds
// (kInfinite: no limit, 0: only test it).
// Thread-safe, several threads may wait on one handle. Failed, LastErrorCode: EINVAL
// (handle not open), else poll's errno.
WaitResult WaitProcessExit(const ProcessHandle& process, uint32_t timeoutMs);

// Closes the handle and empties it; safe on an empty one. Not while another thread waits on
// the same handle. Cannot fail.
void CloseProcessHandle(ProcessHandle& process);

}  // namespace qvt::platform
