#include "platform/shared_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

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

}  // namespace
}  // namespace qvt::platform
