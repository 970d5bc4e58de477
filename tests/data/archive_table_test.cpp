#include "data/archive_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/mpq_cipher.h"
#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "support/temp_dir.h"

namespace qvt::host::mpq {
namespace {

using fixtures::ClientFolder;

// Stores mounting at once open their archives side by side: each archive file is opened
// once and shared by every caller, different files are different archives, and a file the
// checks refuse is refused to every caller with the same reason.
TEST(ArchiveTable, ArchivesAskedForAtOnceFromManyThreadsAreOpenedOnceEach) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  std::vector<std::string> paths;
  for (int a = 0; a < 4; ++a) {
    const std::string name = "patch-" + std::to_string(a) + ".MPQ";
    ASSERT_TRUE(client.AddArchive(name, {{"x" + std::to_string(a), "bytes"}}, {}));
    paths.push_back(client.DataPath(name));
  }
  ASSERT_TRUE(client.AddFile("Data/garbage.MPQ", std::string(2048, 'g')));
  paths.push_back(client.DataPath("garbage.MPQ"));

  constexpr int kThreads = 20;
  struct Result {
    std::shared_ptr<SharedArchive> archive;
    uint32_t error = 0;
    std::string why;
  };
  std::vector<Result> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      Result& result = results[t];
      result.archive = OpenSharedArchive(paths[t % paths.size()], result.error, result.why);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    const Result& result = results[t];
    const Result& first = results[t % paths.size()];
    if (t % paths.size() == 4) {
      EXPECT_EQ(result.archive, nullptr) << t;
      EXPECT_EQ(result.why, "no archive header") << t;
      EXPECT_EQ(result.error, 1000u) << t;  // the library's ERROR_BAD_FORMAT here
      continue;
    }
    ASSERT_NE(result.archive, nullptr) << t;
    EXPECT_TRUE(result.why.empty()) << t;
    EXPECT_EQ(result.archive, first.archive) << t;
    for (size_t other = 0; other < 4; ++other) {
      if (other != t % paths.size()) {
        EXPECT_NE(result.archive, results[other].archive) << t;
      }
    }
  }
}

// The archive library closes descriptor 0 when it cannot open a file itself: with the checks
// off (so that nothing else opens the file first), a file gone before its open must not cost
// the process what it holds at descriptor 0.
TEST(ArchiveTable, AnArchiveThatCannotBeOpenedLeavesDescriptorZeroAlone) {
  test::TempDir dir;
  const int saved = dup(0);
  const int held = open(dir.Write("held.txt", "held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(dup2(held, 0), 0);
  close(held);
  struct stat before {};
  ASSERT_EQ(fstat(0, &before), 0);

  SetArchiveChecksEnabled(false);
  uint32_t error = 0;
  std::string why;
  EXPECT_EQ(OpenSharedArchive(dir.Sub("missing.MPQ"), error, why), nullptr);
  SetArchiveChecksEnabled(true);
  EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));

  // The checks refuse a file they cannot read with the read's own error code.
  error = 0;
  EXPECT_EQ(OpenSharedArchive(dir.Sub("missing.MPQ"), error, why), nullptr);
  EXPECT_EQ(why, "cannot be read");
  EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));

  struct stat after {};
  EXPECT_EQ(fstat(0, &after), 0) << "descriptor 0 was closed";
  EXPECT_EQ(after.st_ino, before.st_ino);
  dup2(saved, 0);
  close(saved);
}

// Runs `body` on a new thread whose reads are background reads or not.
std::thread Reader(bool background, std::function<void()> body) {
  return std::thread([background, body = std::move(body)] {
    SetBackgroundReads(background);
    body();
  });
}

void WaitUntilContended(const ArchiveLock& lock) {
  while (!lock.Contended()) std::this_thread::yield();
}

// With the lock held, a background reader and then a served reader ask for it: the served
// reader gets it first, whichever of the two reached the lock first. (The background reader
// takes a free lock only while no other reader waits, so the order does not depend on timing.)
TEST(ArchiveLock, AWaitingServedReaderGoesBeforeBackgroundReaders) {
  ArchiveLock lock;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const char* who) {
    std::lock_guard guard(orderMutex);
    order.push_back(who);
  };
  lock.lock();
  EXPECT_FALSE(lock.Contended());
  std::thread background = Reader(true, [&] {
    std::lock_guard guard(lock);
    note("background");
  });
  std::thread served = Reader(false, [&] {
    std::lock_guard guard(lock);
    note("served");
  });
  WaitUntilContended(lock);
  lock.unlock();
  served.join();
  background.join();
  EXPECT_EQ(order, (std::vector<std::string>{"served", "background"}));
  EXPECT_FALSE(lock.Contended());
}

// A holder that yields lets the waiting reader in before it takes the lock again, whether the
// holder reads in the background or not.
TEST(ArchiveLock, YieldHandsTheLockToTheWaitingReader) {
  for (const bool holderBackground : {false, true}) {
    SCOPED_TRACE(holderBackground ? "background holder" : "served holder");
    ArchiveLock lock;
    std::vector<std::string> order;  // written under the lock only
    std::atomic<bool> holding{false};
    std::thread holder = Reader(holderBackground, [&] {
      std::unique_lock guard(lock);
      order.push_back("holder piece 1");
      holding = true;
      WaitUntilContended(lock);
      lock.Yield();
      order.push_back("holder piece 2");
    });
    while (!holding) std::this_thread::yield();
    std::thread waiter = Reader(false, [&] {
      std::lock_guard guard(lock);
      order.push_back("waiter");
    });
    holder.join();
    waiter.join();
    EXPECT_EQ(order, (std::vector<std::string>{"holder piece 1", "waiter", "holder piece 2"}));
  }
}

// Mutual exclusion under load: eight threads, half of them background readers, some
// yielding in the middle of their turn, update unguarded counters only under the lock.
TEST(ArchiveLock, EightThreadsNeverHoldItTogether) {
  ArchiveLock lock;
  int inside = 0;
  uint64_t count = 0;
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  constexpr int kRounds = 20000;
  for (int t = 0; t < 8; ++t) {
    threads.push_back(Reader(t % 2 == 1, [&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock guard(lock);
        if (++inside != 1) ++overlaps;
        ++count;
        --inside;
        if ((i + t) % 7 == 0 && lock.Contended()) lock.Yield();
        if (++inside != 1) ++overlaps;
        --inside;
      }
    }));
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(count, 8u * kRounds);
  EXPECT_FALSE(lock.Contended());
}

// The name filter passes over archives without asking the library; it must never hide a
// member, whatever bytes its name holds and however the request spells it.
TEST(ArchiveNameFilter, NeverHidesAMemberAndPassesFewAbsentNames) {
  test::TempDir dir;
  const fixtures::ClientFolder client(dir.Sub("Game"));
  std::vector<fixtures::MpqMember> members;
  for (int i = 0; i < 3000; ++i) {
    members.push_back({"World\\Maps\\M" + std::to_string(i % 37) + "\\f" + std::to_string(i) + ".adt",
                       std::to_string(i)});
  }
  const std::vector<std::string> odd = {"\xC3\x9Cml\xC3\xA4ut\\T\xC3\xA9xture.blp", "a b\\c~!#$%&'()+,;=@[]^_`{}.txt",
                                        "Z\\\x7F\x80\xFF.bin", "x"};
  for (const std::string& name : odd) members.push_back({name, "odd:" + name});
  ASSERT_TRUE(client.AddArchive("common.MPQ", members, {.listfile = true, .compress = true}));
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", {{"Only\\Here.txt", "here"}}, {}));
  MpqStore store;
  ASSERT_TRUE(store.Mount(client.Root()));

  auto spellings = [](const std::string& name) {
    std::string upper = name, lower = name, slashes = name;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    for (char& c : slashes) c = c == '\\' ? '/' : c;
    return std::vector<std::string>{name, upper, lower, slashes};
  };
  int hidden = 0;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < members.size(); i += (i < 2990 ? 7 : 1)) {
    for (const std::string& spelling : spellings(members[i].name)) {
      out.clear();
      if (!store.Exists(spelling) || !store.ReadAll(spelling, out) ||
          std::string(out.begin(), out.end()) != members[i].bytes) {
        ++hidden;
        ADD_FAILURE() << "not found: " << spelling;
      }
    }
  }
  EXPECT_EQ(hidden, 0);
  EXPECT_TRUE(store.Exists("only/HERE.txt"));

  uint32_t error = 0;
  std::string why;
  const std::shared_ptr<SharedArchive> archive =
      OpenSharedArchive(client.DataPath("common.MPQ"), error, why);
  ASSERT_NE(archive, nullptr);
  int passed = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string absent = "World\\Nowhere\\n" + std::to_string(i) + ".adt";
    passed += archive->MayHold(cipher::HashString(absent, cipher::kHashNameA),
                               cipher::HashString(absent, cipher::kHashNameB));
  }
  EXPECT_LT(passed, 100);  // the filter is in effect (about 3 in 100 pass)
}

}  // namespace
}  // namespace qvt::host::mpq
