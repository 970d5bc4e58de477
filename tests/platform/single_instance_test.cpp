#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/events.h"
#include "platform/shared_memory.h"

namespace qvt::platform {
namespace {

std::string UniqueName(const char* tag) {
  return "Local\\qvt_sitest_" + std::to_string(getpid()) + "_" + tag;
}

// Unlinks a name at the end of the test.
struct NameGuard {
  std::string name;
  ~NameGuard() { UnlinkSharedName(name); }
};

TEST(SingleInstanceTest, ASecondClaimInTheSameProcessFindsItRunning) {
  NameGuard name{UniqueName("same")};
  SingleInstance first;
  ASSERT_EQ(ClaimSingleInstance(name.name, first), InstanceClaim::Acquired);
  EXPECT_NE(first.native, nullptr);
  SingleInstance second;
  EXPECT_EQ(ClaimSingleInstance(name.name, second), InstanceClaim::AlreadyRunning);
  EXPECT_EQ(second.native, nullptr);
  ReleaseSingleInstance(first);
  EXPECT_EQ(first.native, nullptr);
  ASSERT_EQ(ClaimSingleInstance(name.name, second), InstanceClaim::Acquired);
  ReleaseSingleInstance(second);
}

// One process holds the name; another is refused until the holder is killed, which lets go
// of it without any clean-up of its own.
TEST(SingleInstanceTest, AClaimHeldByAnotherProcessIsReleasedWhenItDies) {
  NameGuard name{UniqueName("death")};
  NameGuard claimedName{UniqueName("claimed")};
  Event claimed;
  ASSERT_TRUE(OpenOrCreateEvent(claimedName.name, claimed));

  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    SingleInstance guard;
    if (ClaimSingleInstance(name.name, guard) != InstanceClaim::Acquired) _exit(1);
    SetEvent(claimed);
    for (;;) pause();
  }
  ASSERT_EQ(WaitEvent(claimed, 15000), WaitResult::Signalled);

  SingleInstance mine;
  EXPECT_EQ(ClaimSingleInstance(name.name, mine), InstanceClaim::AlreadyRunning);

  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ClaimSingleInstance(name.name, mine), InstanceClaim::Acquired);
  ReleaseSingleInstance(mine);
  CloseEvent(claimed);
}

// Another local user could make the name first, open to all, and lock it before any host
// starts: a guard object that is not this user's alone is refused.
TEST(SingleInstanceTest, AGuardObjectOpenToOtherUsersIsRefused) {
  const std::string object = "qvt_sitest_" + std::to_string(getpid()) + "_foreign";
  NameGuard name{"Local\\" + object};
  const int fd = shm_open(("/" + object).c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  close(fd);
  SingleInstance guard;
  const InstanceClaim claim = ClaimSingleInstance(name.name, guard);
  const int error = errno;
  EXPECT_EQ(claim, InstanceClaim::Failed);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(guard.native, nullptr);
}

TEST(SingleInstanceTest, AnUnusableNameFails) {
  SingleInstance guard;
  // A POSIX shared-memory name cannot hold a further "/".
  EXPECT_EQ(ClaimSingleInstance("Local\\qvt_sitest/bad", guard), InstanceClaim::Failed);
  EXPECT_EQ(guard.native, nullptr);
}

}  // namespace
}  // namespace qvt::platform
