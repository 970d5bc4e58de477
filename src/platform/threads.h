#pragma once
// Starting threads, and pausing the calling one.

#include <cstdint>
#include <functional>
#include <thread>

namespace qvt::platform {

// Runs `body` on a new thread that nobody joins. False when no thread could be started.
// Thread-safe. On false, LastErrorCode: EAGAIN (the system has no thread to give), ENOMEM.
bool StartDetachedThread(std::function<void()> body);

// Runs `body` on a new thread that the caller joins through `thread`. False, with `thread`
// untouched, when no thread could be started.
// Thread-safe. On false, LastErrorCode: EAGAIN (the system has no thread to give), ENOMEM.
bool StartThread(std::function<void()> body, std::thread& thread);

// Pauses the calling thread for at least that long. Thread-safe; cannot fail.
void SleepMilliseconds(uint32_t milliseconds);

}  // namespace qvt::platform
