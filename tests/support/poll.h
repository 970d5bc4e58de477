#pragma once
// Waiting for something another thread or process does: poll with a time-out, never a
// fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace qvt::test {

// Polls `done` every 2 ms until it holds (true) or `timeout` has passed (false).
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qvt::test
