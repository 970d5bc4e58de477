#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/last_error.h"
#include "platform/shared_name_sweep.h"
#include "support/poll.h"

namespace qvt::platform {
namespace {

constexpr size_t kPage = 4096;

// A unique "Local\" name, its /dev/shm path, and removal at the end of the test.
class TestName {
 public:
  explicit TestName(const char* tag)
      : object_("qvt_shmtest_" + std::to_string(getpid()) + "_" + tag),
        name_("Local\\" + object_) {}
  ~TestName() { UnlinkSharedName(name_); }
  const std::string& name() const { return name_; }
  std::string path() const { return "/dev/shm/" + object_; }
  bool Exists() const {
    struct stat st {};
    return stat(path().c_str(), &st) == 0;
  }
  long long Size() const {
    struct stat st {};
    return stat(path().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }
  // Makes the object as another local user could have made it before this process: `size`
  // bytes with access `mode`. Returns a descriptor of it (the caller closes it), or -1.
  int PreCreate(size_t size, mode_t mode) const {
    const int fd = shm_open(("/" + object_).c_str(), O_CREAT | O_RDWR, 0600);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fchmod(fd, mode) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

 private:
  std::string object_;
  std::string name_;
};

bool AllZero(const SharedMemory& memory) {
  for (size_t i = 0; i < memory.size; ++i) {
    if (memory.view[i] != 0) return false;
  }
  return true;
}

TEST(SharedMemoryTest, ALocalNameIsAZeroFilledOwnerOnlyObjectInDevShm) {
  TestName n("create");
  SharedMemory memory;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), 3 * kPage, memory));
  EXPECT_EQ(memory.size, 3 * kPage);
  EXPECT_TRUE(AllZero(memory));
  struct stat st {};
  ASSERT_EQ(stat(n.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(3 * kPage));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second mapping by name sees the same bytes, both ways.
  SharedMemory peer;
  ASSERT_TRUE(OpenSharedMemory(n.name(), peer));
  EXPECT_EQ(peer.size, 3 * kPage);
  std::memcpy(memory.view + kPage, "abc", 3);
  EXPECT_EQ(std::memcmp(peer.view + kPage, "abc", 3), 0);
  peer.view[0] = 7;
  EXPECT_EQ(memory.view[0], 7);
  CloseSharedMemory(peer);
  CloseSharedMemory(memory);
  EXPECT_EQ(memory.view, nullptr);
}

TEST(SharedMemoryTest, AnExistingObjectIsGrownButNeverShrunk) {
  TestName n("grow");
  SharedMemory small;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), kPage, small));
  small.view[10] = 42;

  SharedMemory large;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), 4 * kPage, large));
  EXPECT_EQ(large.size, 4 * kPage);
  EXPECT_EQ(n.Size(), static_cast<long long>(4 * kPage));
  EXPECT_EQ(large.view[10], 42);  // the same object, its bytes kept
  large.view[3 * kPage + 5] = 9;  // the grown part is usable

  SharedMemory again;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), kPage, again));
  EXPECT_EQ(again.size, kPage);
  EXPECT_EQ(n.Size(), static_cast<long long>(4 * kPage));
  EXPECT_EQ(large.view[3 * kPage + 5], 9);  // still mapped and readable: not truncated
  CloseSharedMemory(again);
  CloseSharedMemory(large);
  CloseSharedMemory(small);
}

TEST(SharedMemoryTest, OpeningByNameMapsTheWholeObjectAndFailsForAMissingOne) {
  TestName n("open");
  SharedMemory created;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), 5000, created));
  SharedMemory opened;
  ASSERT_TRUE(OpenSharedMemory(n.name(), opened));
  EXPECT_EQ(opened.size, 5000u);
  CloseSharedMemory(opened);
  CloseSharedMemory(created);

  TestName missing("missing");
  EXPECT_FALSE(OpenSharedMemory(missing.name(), opened));
  EXPECT_EQ(opened.view, nullptr);
  EXPECT_FALSE(missing.Exists());
}

TEST(SharedMemoryTest, AReadOnlyOpenSeesTheBytesAndCannotWriteThem) {
  TestName n("readonly");
  SharedMemory created;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), 5000, created));
  std::memcpy(created.view + 4990, "tail", 4);
  SharedMemory reader;
  ASSERT_TRUE(OpenSharedMemoryReadOnly(n.name(), reader));
  EXPECT_EQ(reader.size, 5000u);
  EXPECT_EQ(std::memcmp(reader.view + 4990, "tail", 4), 0);
  created.view[0] = 9;  // later writes of the owner show through
  EXPECT_EQ(reader.view[0], 9);
  volatile uint8_t* writable = reader.view;
  EXPECT_DEATH(writable[1] = 1, "");
  CloseSharedMemory(reader);
  CloseSharedMemory(created);

  TestName missing("readonly_missing");
  EXPECT_FALSE(OpenSharedMemoryReadOnly(missing.name(), reader));
  EXPECT_EQ(reader.view, nullptr);
}

TEST(SharedMemoryTest, ZeroSizesAreRefused) {
  TestName n("zero");
  SharedMemory memory;
  EXPECT_FALSE(OpenOrCreateSharedMemory(n.name(), 0, memory));
  EXPECT_FALSE(CreateSharedMemoryExclusive(n.name(), 0, memory));
  EXPECT_FALSE(n.Exists());
}

TEST(SharedMemoryTest, UnlinkRemovesTheNameButKeepsMappedBytes) {
  TestName n("unlink");
  SharedMemory memory;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), kPage, memory));
  memory.view[1] = 5;
  EXPECT_TRUE(UnlinkSharedName(n.name()));
  EXPECT_FALSE(n.Exists());
  EXPECT_EQ(memory.view[1], 5);
  SharedMemory reopened;
  EXPECT_FALSE(OpenSharedMemory(n.name(), reopened));
  EXPECT_FALSE(UnlinkSharedName(n.name()));
  CloseSharedMemory(memory);
}

TEST(SharedMemoryTest, AnExclusiveCreateReplacesAStaleNameWithAFreshObject) {
  TestName n("exclusive");
  // A leftover of a process that died: other size, other content, nobody maps it.
  SharedMemory stale;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), 3 * kPage, stale));
  std::memset(stale.view, 0xAB, stale.size);
  CloseSharedMemory(stale);

  SharedMemory fresh;
  ASSERT_TRUE(CreateSharedMemoryExclusive(n.name(), 1000, fresh));
  EXPECT_EQ(fresh.size, 1000u);
  EXPECT_EQ(n.Size(), 1000);
  EXPECT_TRUE(AllZero(fresh));

  // The companion opens it by name and sees what the creator wrote.
  fresh.view[999] = 0x5A;
  SharedMemory reader;
  ASSERT_TRUE(OpenSharedMemory(n.name(), reader));
  EXPECT_EQ(reader.size, 1000u);
  EXPECT_EQ(reader.view[999], 0x5A);
  CloseSharedMemory(reader);
  CloseSharedMemory(fresh);
}

TEST(SharedMemoryTest, AnExclusiveCreateOfANewNameNeedsNoRetry) {
  TestName n("exclusive_new");
  ASSERT_FALSE(n.Exists());
  SharedMemory memory;
  ASSERT_TRUE(CreateSharedMemoryExclusive(n.name(), 1, memory));
  EXPECT_EQ(memory.size, 1u);
  EXPECT_EQ(n.Size(), 1);
  CloseSharedMemory(memory);
}

// /dev/shm is open to every local user, who could make a session's name first and then read
// or forge what passes through it. Every way of opening a name refuses an object open to
// group or others; the owner's own access alone is accepted.
TEST(SharedMemoryTest, AnObjectOpenToOtherUsersIsRefused) {
  const struct {
    const char* what;
    std::function<bool(const std::string&, SharedMemory&)> open;
  } kOpeners[] = {
      {"OpenOrCreateSharedMemory",
       [](const std::string& name, SharedMemory& out) {
         return OpenOrCreateSharedMemory(name, kPage, out);
       }},
      {"OpenSharedMemory",
       [](const std::string& name, SharedMemory& out) { return OpenSharedMemory(name, out); }},
      {"OpenSharedMemoryReadOnly",
       [](const std::string& name, SharedMemory& out) {
         return OpenSharedMemoryReadOnly(name, out);
       }},
  };
  for (const auto& opener : kOpeners) {
    for (const mode_t mode : {0666, 0644, 0640, 0604, 0620, 0602, 0610, 0601}) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
      SCOPED_TRACE(std::string(opener.what) + " mode " + octal);
      TestName n("foreign");
      const int fd = n.PreCreate(kPage, mode);
      ASSERT_GE(fd, 0);
      close(fd);
      SharedMemory memory;
      EXPECT_FALSE(opener.open(n.name(), memory));
      EXPECT_EQ(LastErrorCode(), static_cast<uint32_t>(EACCES));
      EXPECT_EQ(memory.view, nullptr);
      CloseSharedMemory(memory);
    }
    SCOPED_TRACE(std::string(opener.what) + " owner only");
    TestName n("own");
    const int fd = n.PreCreate(kPage, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    SharedMemory memory;
    EXPECT_TRUE(opener.open(n.name(), memory));
    EXPECT_EQ(memory.size, kPage);
    CloseSharedMemory(memory);
  }
}

// A peer that holds the object's lock and never lets go makes growing it fail after a while
// instead of blocking for ever. The open runs in a child so that a hang fails the test.
TEST(SharedMemoryTest, GrowingAnObjectWhoseLockIsHeldGivesUp) {
  TestName n("locked");
  const int holder = n.PreCreate(kPage, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    SharedMemory memory;
    if (OpenOrCreateSharedMemory(n.name(), 2 * kPage, memory)) _exit(1);
    _exit(memory.view == nullptr && errno == EWOULDBLOCK ? 0 : 2);
  }
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() >= end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the open blocked on the lock";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(n.Size(), static_cast<long long>(kPage));

  // Once the lock is free the same open grows the object.
  flock(holder, LOCK_UN);
  close(holder);
  SharedMemory memory;
  ASSERT_TRUE(OpenOrCreateSharedMemory(n.name(), 2 * kPage, memory));
  EXPECT_EQ(n.Size(), static_cast<long long>(2 * kPage));
  CloseSharedMemory(memory);
}

// A sweep removes the names that begin with its prefix, counts them, and leaves the rest
// (a longer number is another prefix) and what is mapped.
TEST(SharedNameSweep, RemovesAndCountsTheNamesWithItsPrefix) {
  const std::string base = "Local\\qvt_sweeptest_" + std::to_string(getpid());
  SharedMemory kept;
  for (const char* suffix : {"_12_1", "_12_77", "_12_", "_123_1"}) {
    SharedMemory memory;
    ASSERT_TRUE(CreateSharedMemoryExclusive(base + suffix, kPage, memory)) << suffix;
    if (std::string(suffix) == "_12_1") {
      kept = memory;
    } else {
      CloseSharedMemory(memory);
    }
  }
  kept.view[0] = 42;
  EXPECT_EQ(UnlinkSharedNamesWithPrefix(base + "_12_"), 3u);
  EXPECT_EQ(UnlinkSharedNamesWithPrefix(base + "_12_"), 0u);
  EXPECT_EQ(UnlinkSharedNamesWithPrefix("Local\\"), 0u);  // never every name of the machine
  EXPECT_EQ(kept.view[0], 42);
  CloseSharedMemory(kept);
  EXPECT_TRUE(UnlinkSharedName(base + "_123_1"));
}

// A peer that holds the lock only for a moment (as one growing the same object does) is
// waited for: the open tries again until the lock is free.
TEST(SharedMemoryTest, GrowingWaitsForAPeerThatLetsGoOfTheLock) {
  TestName n("briefly");
  const int holder = n.PreCreate(kPage, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::atomic<pid_t> tid{0};
  std::atomic<int> grown{-1};
  std::thread grower([&] {
    tid = test::CurrentThreadId();
    SharedMemory memory;
    grown = OpenOrCreateSharedMemory(n.name(), 2 * kPage, memory) ? 1 : 0;
    CloseSharedMemory(memory);
  });
  // Let go once the open sleeps between its tries (or has given up).
  test::WaitFor([&] { return grown != -1 || (tid != 0 && test::ThreadState(tid) == 'S'); });
  flock(holder, LOCK_UN);
  grower.join();
  close(holder);
  EXPECT_EQ(grown, 1);
  EXPECT_EQ(n.Size(), static_cast<long long>(2 * kPage));
}

}  // namespace
}  // namespace qvt::platform
