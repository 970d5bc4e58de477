#pragma once
// Values shared by the waits of the platform layer (events, processes). They match the Win32
// wait results, so a logged result reads the same on every platform.

#include <cstdint>

namespace qvt::platform {

// A time-out that never expires.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Results of a wait for any of several objects that are not an object index.
inline constexpr uint32_t kWaitTimeout = 0x102u;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

enum class WaitResult : uint8_t { Signalled, TimedOut, Failed };

}  // namespace qvt::platform
