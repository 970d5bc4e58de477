#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace qvt::platform
