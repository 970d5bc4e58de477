#include "platform/process.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qvt::platform {

std::string ModuleFileName(size_t capacity) {
  if (capacity == 0) {
    errno = ENAMETOOLONG;
    return {};
  }
  std::vector<char> buffer(capacity);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), capacity);
  if (n < 0) return {};
  // A path that fills the whole buffer may have been cut; it leaves no room for the NUL.
  if (n == 0 || static_cast<size_t>(n) >= capacity) {
    errno = ENAMETOOLONG;
    return {};
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void ExitProcessNow(int status) { _exit(status); }

bool DebuggerPresent() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return traced;
}

void DebugOutput(const char* text) {
  if (text == nullptr) return;
  std::fputs(text, stderr);
}

void SetCurrentThreadBelowNormal() {
  // On Linux a nice value set with the thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, tid, 5);
}

}  // namespace qvt::platform
