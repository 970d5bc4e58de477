#pragma once
// Process and thread services. Every function may be called from several threads at once.

#include <cstdint>
#include <string>

namespace qvt::platform {

// Full path of the running executable. Empty when it cannot be read or does not fit a
// buffer of `capacity` characters including the terminating NUL.
// Thread-safe. When empty, LastErrorCode: ENAMETOOLONG (does not fit), else readlink's errno.
std::string ModuleFileName(size_t capacity);

// Thread-safe; cannot fail.
uint32_t CurrentProcessId();

// Ends the process with `status`, without running static destructors, once what the
// standard streams hold is written out: the normal end, which waits for a console that
// takes nothing. Callers flush what else they need first. Any thread may call it; the others
// stop where they are. Does not return and cannot fail.
[[noreturn]] void ExitProcess(int status);

// Ends the process at once with `status`, writing nothing more to the standard streams: what
// they still hold is dropped, and a thread blocked writing to them holds nothing up. The end
// of a process that the console must not keep alive. Does not return and cannot fail.
[[noreturn]] void ExitProcessNow(int status);

// Whether a debugger (a tracer) is attached to the process.
// Thread-safe. False also when that cannot be read (LastErrorCode: fopen's errno).
bool DebuggerPresent();

// The debugger-output sink: on this platform, standard error.
// Thread-safe (one whole stdio write). A failed write is ignored.
void DebugOutput(const char* text);

// Lowers the calling thread's scheduling priority to "below normal".
// Thread-safe (acts on the caller alone). A refusal is ignored; LastErrorCode then holds
// setpriority's errno (EACCES, EPERM).
void SetCurrentThreadBelowNormal();

}  // namespace qvt::platform
