/*
 * Waits for another process's end through a Linux pidfd, kept in the opaque handle as descriptor
 * plus one: opening asks the kernel for the pidfd, waiting polls it against a deadline on the
 * monotonic clock, and closing releases it and empties the handle. ProcessExists instead sends the
 * null signal.
 */
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/posix/descriptor.h"
#include "platform/process_wait.h"

namespace qvt::platform {
namespace {

using posix::DescriptorOf;
using posix::HandleOf;

uint64_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000ull +
         static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

}  // namespace

bool OpenProcessForWait(uint32_t pid, ProcessHandle& out) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
    errno = ESRCH;
    return false;
  }
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (fd < 0) return false;
  // A pidfd is opened close-on-exec.
  out.native = HandleOf(static_cast<int>(fd));
  return true;
}

bool ProcessExists(uint32_t pid) {
  // kill() reads 0 and negative ids as process groups; they name no single process.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  // EPERM means the process exists but this one may not signal it.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

WaitResult WaitProcessExit(const ProcessHandle& process, uint32_t timeoutMs) {
  if (process.native == nullptr) {
    errno = EINVAL;
    return WaitResult::Failed;
  }
  const bool infinite = timeoutMs == kInfinite;
  const uint64_t end = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    // A slice of -1 lets poll wait with no limit.
    int slice = -1;
    if (!infinite) {
      const uint64_t now = MonotonicMilliseconds();
      const uint64_t left = now >= end ? 0 : end - now;
      slice = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }
    pollfd entry{DescriptorOf(process.native), POLLIN, 0};
    const int rc = poll(&entry, 1, slice);
    // The pidfd reads as ready once its process has ended.
    if (rc > 0) return WaitResult::Signalled;
    if (rc == 0) return WaitResult::TimedOut;
    // An interrupted poll loops, and the slice is worked out again from the fixed end, so
    // interruptions do not lengthen the wait.
    if (errno != EINTR) return WaitResult::Failed;
  }
}

void CloseProcessHandle(ProcessHandle& process) {
  if (process.native == nullptr) return;
  close(DescriptorOf(process.native));
  process.native = nullptr;
}

}  // namespace qvt::platform
