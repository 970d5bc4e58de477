#include "platform/threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>

#include "platform/last_error.h"

namespace qvt::platform {
namespace {

TEST(ThreadsTest, AJoinableThreadRunsItsBody) {
  std::atomic<int> ran{0};
  std::thread thread;
  ASSERT_TRUE(StartThread(
      [&] { ran.store(std::this_thread::get_id() != std::thread::id() ? 1 : 2); }, thread));
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadsTest, ADetachedThreadRunsOnItsOwn) {
  // Process-wide and never destroyed: the detached thread may outlive this test's frame.
  static auto* ran = new std::atomic<bool>(false);
  ASSERT_TRUE(StartDetachedThread([] { ran->store(true); }));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ran->load() && std::chrono::steady_clock::now() < end) {
    SleepMilliseconds(1);
  }
  EXPECT_TRUE(ran->load());
}

// The address space the process maps, from /proc (0 when unknown).
size_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;  // in kB
  }
  return 0;
}

// With no address space left for a stack, no thread starts: false, and LastErrorCode is the
// EAGAIN pthread_create gave, not what the failed mapping left in errno. Runs in a child
// process, which lowers its own limit.
TEST(ThreadsTest, NoThreadWithoutRoomForItsStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer needs address space of its own for every thread";
#else
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Stacks of threads that ended are kept for reuse (at most 40 MiB of them): threads that
    // never end take them first.
    for (int i = 0; i < 8; ++i) {
      std::thread([] {
        for (;;) pause();
      }).detach();
    }
    // What the process maps now and 1 MiB more: not the 8 MiB of a thread's stack.
    const rlim_t limit = MappedBytes() + (rlim_t{1} << 20);
    const rlimit tight{limit, limit};
    if (limit <= (rlim_t{1} << 20) || setrlimit(RLIMIT_AS, &tight) != 0) _exit(2);
    std::thread thread;
    errno = 0;
    const bool started = StartThread([] {}, thread);
    _exit(!started && !thread.joinable() && LastErrorCode() == EAGAIN ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace qvt::platform
