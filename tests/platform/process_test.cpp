#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qvt::platform {
namespace {

// A child process reports DebuggerPresent in its exit status (1: traced), after asking its
// parent to trace it or not.
int TracedAsSeenByAChild(bool traced) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    _exit(DebuggerPresent() ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(DebuggerPresent, TellsWhetherTheProcessIsTraced) {
  EXPECT_EQ(TracedAsSeenByAChild(false), 0);
  const int traced = TracedAsSeenByAChild(true);
  if (traced == 2) GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_EQ(traced, 1);
}

}  // namespace
}  // namespace qvt::platform
