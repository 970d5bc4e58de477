#pragma once
// Process and thread services.

#include <cstdint>
#include <string>

namespace qvt::platform {

// Full path of the running executable. Empty when it cannot be read or does not fit a
// buffer of `capacity` characters including the terminating NUL.
std::string ModuleFileName(size_t capacity);

uint32_t CurrentProcessId();

// Ends the process at once with `status`, without running static destructors. Callers
// flush what they need first.
[[noreturn]] void ExitProcess(int status);

// Whether a debugger (a tracer) is attached to the process.
bool DebuggerPresent();

// The debugger-output sink: on this platform, standard error.
void DebugOutput(const char* text);

// Lowers the calling thread's scheduling priority to "below normal".
void SetCurrentThreadBelowNormal();

}  // namespace qvt::platform
