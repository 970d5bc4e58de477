#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/threads.h"

namespace qvt::platform {

bool StartThread(std::function<void()> body, std::thread& thread) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error& error) {
    // The system has no thread to give: pthread_create's error, which it does not leave in
    // errno itself.
    errno = error.code().value();
    return false;
  } catch (const std::exception&) {
    errno = ENOMEM;  // bad_alloc for the thread's state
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
