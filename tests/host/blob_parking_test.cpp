// Sections filled from bytes a cache shares outlive their last close for a grace time, under
// a private name, and come back under a new handle when the same bytes are opened again. A
// live section is shared by later opens of its path only while they bring the same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/blob_table.h"
#include "host/ipc.h"
#include "platform/shared_memory.h"
#include "support/session.h"

namespace qvt::host {
namespace {

constexpr uint32_t kSize = kInlineLimit + 4096;

// A session number of this test process's own, far from the hosts other tests start.
uint32_t TestSession(uint32_t salt) { return 0x5a000000u | (static_cast<uint32_t>(getpid()) << 4) | salt; }

SharedBytes Filled(uint8_t seed, size_t size = kSize) {
  auto bytes = std::make_shared<Bytes>(size);
  for (size_t i = 0; i < bytes->size(); ++i) bytes->at(i) = static_cast<uint8_t>(i * 13 + seed);
  return bytes;
}

// The section's file in the shared-memory folder: the same inode is the same section.
ino_t SectionInode(uint32_t session, uint32_t handle) {
  struct stat st {};
  const std::string name = ipc::names::Blob(session, handle).substr(6);  // without "Local\"
  return stat(("/dev/shm/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
}

Bytes SectionBytes(uint32_t session, uint32_t handle) {
  platform::SharedMemory view;
  if (!platform::OpenSharedMemoryReadOnly(ipc::names::Blob(session, handle), view)) return {};
  Bytes bytes(view.view, view.view + std::min<size_t>(view.size, kSize));
  platform::CloseSharedMemory(view);
  return bytes;
}

TEST(BlobParking, TheSameSharedBytesGetTheirClosedSectionBackUnderANewHandle) {
  const uint32_t session = TestSession(1);
  BlobTable table(session);
  const SharedBytes cached = Filled(1);
  bool reused = true;
  const uint32_t first = table.Place("Big.bin", cached, reused);
  ASSERT_NE(first, 0u);
  EXPECT_FALSE(reused);
  const ino_t inode = SectionInode(session, first);
  ASSERT_NE(inode, 0u);

  table.Close(first);
  // The handle is closed for good: no name, reads refused; the filled section waits.
  EXPECT_FALSE(test::SectionNameExists(session, first));
  bool bad = false;
  Bytes reply;
  table.Read(first, 0, 16, bad, [&](size_t size) {
    reply.resize(size);
    return std::span<uint8_t>(reply);
  });
  EXPECT_TRUE(bad);
  BlobTable::Usage usage = table.ReadUsage();
  EXPECT_EQ(usage.blobs, 1u);
  EXPECT_EQ(usage.parked, 1u);
  EXPECT_EQ(usage.bytes, kSize);
  EXPECT_EQ(usage.refs, 0u);

  const uint32_t second = table.Place("Big.bin", cached, reused);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_TRUE(reused);
  EXPECT_EQ(SectionInode(session, second), inode) << "the same section, renamed";
  EXPECT_EQ(SectionBytes(session, second), *cached);
  usage = table.ReadUsage();
  EXPECT_EQ(usage.parked, 0u);
  EXPECT_EQ(usage.refs, 1u);
  table.Close(second);
  table.UnlinkAll();
  EXPECT_TRUE(test::SessionNames(session).empty());
}

TEST(BlobParking, OnlyTheVeryBytesTheSectionHoldsBringItBack) {
  struct Case {
    const char* name;
    const char* path;
    bool sameBytes;
    bool revived;
  };
  const Case cases[] = {
      {"same path, same bytes", "Big.bin", true, true},
      {"same path, equal bytes read again", "Big.bin", false, false},
      {"another path", "Other.bin", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t session = TestSession(2);
    BlobTable table(session);
    const SharedBytes cached = Filled(2);
    bool reused = false;
    table.Close(table.Place("Big.bin", cached, reused));
    const SharedBytes again = c.sameBytes ? cached : Filled(2);
    const uint32_t handle = table.Place(c.path, again, reused);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(reused, c.revived);
    EXPECT_EQ(SectionBytes(session, handle), *again);
    table.Close(handle);
  }
}

TEST(BlobParking, BytesNobodyKeepsAreNotParked) {
  const uint32_t session = TestSession(3);
  BlobTable table(session);
  bool reused = false;
  // Bytes only the open held (a provider's, a file read and not cached).
  uint32_t handle = table.Place("Loose.bin", Filled(3), reused);
  table.Close(handle);
  EXPECT_EQ(table.ReadUsage().blobs, 0u);
  // Plain bytes, as before.
  const Bytes plain(kSize, 7);
  handle = table.Place("Plain.bin", plain, reused);
  table.Close(handle);
  EXPECT_EQ(table.ReadUsage().blobs, 0u);
  EXPECT_TRUE(test::SessionNames(session).empty());
}

// A name placed at one size and then at another has its entry on the second section; closing
// the first (parked or released) must leave that entry, so the next open of the name at the
// second size shares the second section.
TEST(BlobParking, ClosingAnOlderSectionOfANameKeepsTheNewerOnesEntry) {
  for (const bool firstParks : {true, false}) {
    SCOPED_TRACE(firstParks ? "the first parked" : "the first released");
    const uint32_t session = TestSession(6);
    BlobTable table(session);
    const SharedBytes older = Filled(6);
    const SharedBytes newer = Filled(7, kSize + 100);
    bool reused = true;
    // Plain bytes are released at their last close; bytes a cache shares are parked.
    const uint32_t first =
        firstParks ? table.Place("Grown.bin", older, reused) : table.Place("Grown.bin", *older, reused);
    ASSERT_NE(first, 0u);
    const uint32_t second = table.Place("Grown.bin", newer, reused);
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(reused);
    table.Close(first);
    EXPECT_EQ(table.ReadUsage().parked, firstParks ? 1u : 0u);

    const uint32_t third = table.Place("Grown.bin", newer, reused);
    EXPECT_EQ(third, second);
    EXPECT_TRUE(reused);
    EXPECT_EQ(table.ReadUsage().refs, 2u);
    table.Close(third);
    table.Close(second);
  }
}

uint32_t g_now = 0;
uint32_t TestTicks() { return g_now; }

TEST(BlobParking, AParkedSectionGoesAfterTheGraceTimeOrWhenItsBytesLeaveTheCache) {
  const uint32_t session = TestSession(4);
  g_now = 0xFFFFFF00u;  // the tick count wraps during the grace time
  BlobTable table(session, /*parkedGraceMs=*/1000, &TestTicks);
  SharedBytes evicted = Filled(4);
  const SharedBytes kept = Filled(5);
  bool reused = false;
  table.Close(table.Place("Evicted.bin", evicted, reused));
  table.Close(table.Place("Kept.bin", kept, reused));
  EXPECT_EQ(table.ReadUsage().parked, 2u);
  EXPECT_EQ(test::SessionNames(session).size(), 2u);

  evicted.reset();  // the cache let go: that section can never be handed out again
  table.Close(0);   // any call of the table tidies up
  EXPECT_EQ(table.ReadUsage().parked, 1u);

  g_now += 999;
  table.Close(0);
  EXPECT_EQ(table.ReadUsage().parked, 1u);
  g_now += 1;
  table.Close(0);
  EXPECT_EQ(table.ReadUsage().blobs, 0u);
  EXPECT_TRUE(test::SessionNames(session).empty());
  // Past its grace time the section is made anew.
  const uint32_t handle = table.Place("Kept.bin", kept, reused);
  EXPECT_FALSE(reused);
  table.Close(handle);
}

TEST(BlobParking, AGraceTimeOfZeroParksNothing) {
  const uint32_t session = TestSession(5);
  BlobTable table(session, /*parkedGraceMs=*/0);
  const SharedBytes cached = Filled(6);
  bool reused = false;
  table.Close(table.Place("Big.bin", cached, reused));
  EXPECT_EQ(table.ReadUsage().blobs, 0u);
  EXPECT_TRUE(test::SessionNames(session).empty());
}

// The very bytes the section was filled from, or equal ones read again, share the live
// section; other bytes of the same size (the file changed) get a section of their own, which
// later opens of the path share, while the holders of the first keep reading its bytes.
TEST(BlobSharing, ALiveSectionIsSharedOnlyForTheSameBytes) {
  const uint32_t session = TestSession(6);
  BlobTable table(session);
  const SharedBytes before = Filled(6), after = Filled(7);
  bool reused = true;
  const uint32_t first = table.Place("Big.bin", before, reused);
  ASSERT_NE(first, 0u);
  EXPECT_FALSE(reused);
  const struct {
    const char* name;
    SharedBytes bytes;
    bool shared;
  } cases[] = {
      {"the same shared bytes", before, true},
      {"equal bytes read again", Filled(6), true},
      {"changed bytes", after, false},
  };
  for (const auto& c : cases) {
    const uint32_t handle = table.Place("Big.bin", c.bytes, reused);
    EXPECT_EQ(handle == first, c.shared) << c.name;
    EXPECT_EQ(reused, c.shared) << c.name;
  }
  const uint32_t changed = table.Place("Big.bin", after, reused);
  EXPECT_NE(changed, first);
  EXPECT_TRUE(reused) << "the changed file's section is the one the path now leads to";
  EXPECT_TRUE(SectionBytes(session, first) == *before) << "the held section changed";
  EXPECT_TRUE(SectionBytes(session, changed) == *after);
  const BlobTable::Usage usage = table.ReadUsage();
  EXPECT_EQ(usage.blobs, 2u);
  EXPECT_EQ(usage.refs, 5u);
}

}  // namespace
}  // namespace qvt::host
