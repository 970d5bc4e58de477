#include <chrono>
#include <exception>
#include <utility>

#include "platform/threads.h"

namespace qvt::platform {

bool StartThread(std::function<void()> body, std::thread& thread) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::exception&) {
    // std::system_error when the system has no thread to give, bad_alloc for its state.
    return false;
  }
}

bool StartDetachedThread(std::function<void()> body) {
  std::thread thread;
  if (!StartThread(std::move(body), thread)) return false;
  thread.detach();
  return true;
}

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace qvt::platform
