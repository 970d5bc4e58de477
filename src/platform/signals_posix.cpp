#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/threads.h"

namespace qvt::platform {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Nothing is written to the standard streams on the way: a console that nobody reads would
// block the write, and with it the end.
[[noreturn]] void EndAs(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  // This thread is the only one that leaves the signal unblocked: raised here, it takes
  // its default action at once.
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action of every ending signal ends the process
}

void Watch(int fd, EndSignalWork work) {
  signalfd_siginfo info {};
  for (;;) {
    const ssize_t n = read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) break;
    if (n < 0 && errno == EINTR) continue;
    // A signalfd read fails only on misuse; wait as a blocked signal would.
    SleepMilliseconds(100);
  }
  const int signal = static_cast<int>(info.ssi_signo);
  if (work != nullptr) work(signal);
  EndAs(signal);
}

}  // namespace

bool WatchEndSignals(EndSignalWork work) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &set, &before) != 0) return false;
  const int fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0 || !StartDetachedThread([fd, work] { Watch(fd, work); })) {
    const int error = errno;
    if (fd >= 0) close(fd);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return false;
  }
  return true;
}

void IgnoreFileSizeLimitSignal() { signal(SIGXFSZ, SIG_IGN); }

void IgnoreBrokenPipeSignal() { signal(SIGPIPE, SIG_IGN); }

}  // namespace qvt::platform
