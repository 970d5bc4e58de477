/*
 * Tests process waiting against real child processes that run `sleep`. A handle from
 * OpenProcessForWait lets WaitProcessExit return TimedOut while the process runs and Signalled
 * once it has ended, and it keeps returning Signalled after that. The tests call waitpid only
 * after the wait has ended, so the wait must see the death of a child that has not yet been
 * reaped. OpenProcessForWait fails for ids that name no process and leaves the handle null, and
 * waiting on a null handle gives Failed. ProcessExists turns false once a child has been reaped.
 */
#include "platform/process_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qvt::platform {
namespace {

pid_t StartSleep(const char* seconds) {
  // Flushes stdio first so the child does not write the parent's buffered output a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", seconds, static_cast<char*>(nullptr));
    // Reached only if exec fails: `_exit` skips the parent's atexit handlers and stream flushing,
    // and 127 marks the failure.
    _exit(127);
  }
  return pid;
}

TEST(ProcessWaitTest, TheWaitEndsWhenTheProcessDies) {
  const pid_t child = StartSleep("60");
  ASSERT_GT(child, 0);
  ProcessHandle handle;
  ASSERT_TRUE(OpenProcessForWait(static_cast<uint32_t>(child), handle));
  EXPECT_EQ(WaitProcessExit(handle, 0), WaitResult::TimedOut);
  EXPECT_EQ(WaitProcessExit(handle, 20), WaitResult::TimedOut);
  kill(child, SIGTERM);
  // The child is still unreaped at this point, so the wait has to end on the process dying, not on
  // its being reaped.
  EXPECT_EQ(WaitProcessExit(handle, 15000), WaitResult::Signalled);
  EXPECT_EQ(WaitProcessExit(handle, 0), WaitResult::Signalled);  // it stays ended
  int status = 0;
  // Reaps the child so that no zombie is left behind once the test ends.
  waitpid(child, &status, 0);
  CloseProcessHandle(handle);
  EXPECT_EQ(handle.native, nullptr);
}

TEST(ProcessWaitTest, AProcessThatEndsOnItsOwnIsSeen) {
  const pid_t child = StartSleep("0.05");
  ASSERT_GT(child, 0);
  ProcessHandle handle;
  ASSERT_TRUE(OpenProcessForWait(static_cast<uint32_t>(child), handle));
  EXPECT_EQ(WaitProcessExit(handle, kInfinite), WaitResult::Signalled);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseProcessHandle(handle);
}

TEST(ProcessWaitTest, AProcessThatDoesNotExistCannotBeOpened) {
  std::fflush(nullptr);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(gone, &status, 0), gone);  // reaped: the id names no process now
  ProcessHandle handle;
  EXPECT_FALSE(OpenProcessForWait(static_cast<uint32_t>(gone), handle));
  EXPECT_FALSE(OpenProcessForWait(0, handle));
  EXPECT_FALSE(OpenProcessForWait(0xFFFFFFFFu, handle));
  EXPECT_EQ(handle.native, nullptr);
  EXPECT_EQ(WaitProcessExit(handle, 0), WaitResult::Failed);
}

TEST(ProcessWaitTest, ProcessExistsUntilItIsReaped) {
  EXPECT_TRUE(ProcessExists(static_cast<uint32_t>(getpid())));
  EXPECT_TRUE(ProcessExists(1));  // exists, whether or not this process may signal it
  EXPECT_FALSE(ProcessExists(0));
  EXPECT_FALSE(ProcessExists(0x80000000u));  // would be a process group to kill()
  EXPECT_FALSE(ProcessExists(0xFFFFFFFFu));
  const pid_t child = StartSleep("0");
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // After waitpid the id is free, so the process no longer exists, even though it ran moments
  // earlier.
  EXPECT_FALSE(ProcessExists(static_cast<uint32_t>(child)));
}

}  // namespace
}  // namespace qvt::platform
