#pragma once
// Starting threads, and pausing the calling one.

#include <cstdint>
#include <functional>
#include <thread>

namespace qvt::platform {

// Runs `body` on a new thread that nobody joins. False when no thread could be started.
bool StartDetachedThread(std::function<void()> body);

// Runs `body` on a new thread that the caller joins through `thread`. False, with `thread`
// untouched, when no thread could be started.
bool StartThread(std::function<void()> body, std::thread& thread);

void SleepMilliseconds(uint32_t milliseconds);

}  // namespace qvt::platform
