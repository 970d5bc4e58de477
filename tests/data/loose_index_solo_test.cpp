// Loose folders through the process's index: every file of a folder is found (also below
// names equal but for case), links are followed and a link loop is walked once, changes on
// disk are seen within a second, and lost notices rebuild the index.

#include "data/loose_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/mpq_store.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace qvt::host::mpq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Changes show within a second on a quiet machine; the tests allow for a loaded one (the
// sanitizer build beside seven other test processes).
constexpr auto kSeen = 5s;

// The names the listener has heard. The folder watcher's thread announces changes until the
// process ends, so what it reaches is made once and never destroyed.
struct HeardNames {
  std::mutex mutex;
  std::set<std::string> names;
};

HeardNames& TheHeard() {
  static auto& heard = *new HeardNames;
  return heard;
}

void Hear(const std::set<std::string>& names) {
  HeardNames& heard = TheHeard();
  std::lock_guard lock(heard.mutex);
  heard.names.insert(names.begin(), names.end());
}

bool Heard(const std::string& name) {
  HeardNames& heard = TheHeard();
  std::lock_guard lock(heard.mutex);
  return heard.names.count(name) != 0;
}

std::string Read(const MpqStore& store, const std::string& name) {
  std::vector<uint8_t> out;
  if (store.LocateAndRead(name, true, out) != FileSource::LooseFolder) return "(none)";
  return std::string(out.begin(), out.end());
}

// A client root with one loose folder, mounted by a store of its own.
class LooseFolderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { AddLooseChangeListener(&Hear); }

  std::string Loose(const std::string& relative = "") const {
    return dir_.Sub("Data/patch-5.mpq") + (relative.empty() ? "" : "/" + relative);
  }
  void Mount() {
    fs::create_directories(Loose());
    ASSERT_TRUE(store_.Mount(dir_.path()));
  }

  test::TempDir dir_;
  MpqStore store_;
};

TEST_F(LooseFolderTest, FoldersEqualButForCaseAreBothFoundAndTheExactSpellingWins) {
  dir_.Write("Data/patch-5.mpq/World/a.txt", "upper a");
  dir_.Write("Data/patch-5.mpq/World/both.txt", "upper both");
  dir_.Write("Data/patch-5.mpq/world/b.txt", "lower b");
  dir_.Write("Data/patch-5.mpq/world/both.txt", "lower both");
  Mount();
  EXPECT_EQ(Read(store_, "WORLD\\A.TXT"), "upper a");
  EXPECT_EQ(Read(store_, "WORLD\\B.TXT"), "lower b");  // under the second spelling
  EXPECT_TRUE(store_.Exists("WoRlD/b.txt"));
  EXPECT_EQ(Read(store_, "world\\both.txt"), "lower both");  // spelled as on disk
  EXPECT_EQ(Read(store_, "World\\both.txt"), "upper both");
  EXPECT_EQ(Read(store_, "WORLD\\BOTH.TXT"), "upper both");  // "World" < "world" in bytes
  EXPECT_EQ(Read(store_, "World\\\\both.txt"), "upper both");  // doubled separator
}

TEST_F(LooseFolderTest, LinkedFoldersAreFollowedAndALoopIsWalkedOnce) {
  dir_.Write("mods/Item/Hat.m2", "hat");
  dir_.Write("Data/patch-5.mpq/Item/Own.m2", "own");
  fs::create_directories(Loose());
  fs::create_directory_symlink(dir_.Sub("mods/Item"), Loose("Item/Mod"));
  fs::create_directory_symlink(Loose("Item"), Loose("Item/Again"));  // a loop
  fs::create_symlink(dir_.Sub("mods/Item/Hat.m2"), Loose("Item/Linked.m2"));
  Mount();
  EXPECT_EQ(Read(store_, "Item\\Mod\\Hat.m2"), "hat");
  EXPECT_EQ(Read(store_, "Item\\Linked.m2"), "hat");
  EXPECT_FALSE(store_.Exists("Item\\Again\\Own.m2"));  // the loop is not walked twice
  const auto files = LooseIndexOf(Loose())->Current();
  std::vector<std::string> order = files->order;
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"Item\\Linked.m2", "Item\\Mod\\Hat.m2",
                                             "Item\\Own.m2"}));
  EXPECT_EQ(store_.ResolveByFileName("Item\\Other\\hat.m2"), "Item\\Mod\\Hat.m2");
}

// Each step changes the folder while the store is in use; the change shows within a second.
TEST_F(LooseFolderTest, ChangesOnDiskAreSeenWithinASecond) {
  dir_.Write("Data/patch-5.mpq/Maps/Old.txt", "old");
  Mount();
  ASSERT_EQ(Read(store_, "maps\\old.txt"), "old");

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* name;
    const char* expected;  // "(none)" when it must be gone
  };
  const std::vector<Step> steps = {
      {"added", [&] { dir_.Write("Data/patch-5.mpq/Maps/New.txt", "new"); }, "MAPS\\NEW.TXT",
       "new"},
      {"added in a new folder", [&] { dir_.Write("Data/patch-5.mpq/Deep/Er/X.txt", "x"); },
       "deep\\er\\x.txt", "x"},
      {"renamed away", [&] { fs::rename(Loose("Maps/New.txt"), Loose("Maps/Renamed.txt")); },
       "Maps\\New.txt", "(none)"},
      {"renamed to", [] {}, "maps\\renamed.txt", "new"},
      {"removed", [&] { fs::remove(Loose("Maps/Old.txt")); }, "Maps\\Old.txt", "(none)"},
      {"replaced by a folder",
       [&] {
         fs::remove(Loose("Maps/Renamed.txt"));
         dir_.Write("Data/patch-5.mpq/Maps/Renamed.txt/inner.txt", "inner");
       },
       "Maps\\Renamed.txt", "(none)"},
      {"inside the folder that replaced it", [] {}, "Maps\\Renamed.txt\\Inner.txt", "inner"},
      {"a folder renamed", [&] { fs::rename(Loose("Deep"), Loose("Shallow")); },
       "shallow\\er\\x.txt", "x"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_TRUE(test::WaitFor([&] { return Read(store_, step.name) == step.expected; }, kSeen))
        << step.name << " reads " << Read(store_, step.name);
    EXPECT_EQ(store_.Exists(step.name), std::string(step.expected) != "(none)");
  }
  EXPECT_TRUE(test::WaitFor([] { return Heard("maps\\new.txt") && Heard("maps\\old.txt"); }, kSeen));
}

TEST_F(LooseFolderTest, AWrittenFileIsAnnouncedAndReadInItsNewForm) {
  dir_.Write("Data/patch-5.mpq/Text/Note.txt", "first");
  Mount();
  ASSERT_EQ(Read(store_, "Text\\Note.txt"), "first");
  test::WriteFileText(Loose("Text/Note.txt"), "second version");
  EXPECT_TRUE(test::WaitFor([] { return Heard("text\\note.txt"); }, kSeen));
  EXPECT_EQ(Read(store_, "TEXT\\NOTE.TXT"), "second version");
}

// An overflow of the notice queue drops notices: the index is walked again and every file of
// the folder counts as changed.
TEST_F(LooseFolderTest, LostNoticesRebuildTheIndex) {
  dir_.Write("Data/patch-5.mpq/Lost/One.txt", "1");
  dir_.Write("Data/patch-5.mpq/Lost/Two.txt", "2");
  Mount();
  const auto before = LooseIndexOf(Loose())->Current();
  SimulateLostNoticesForTesting();
  EXPECT_TRUE(test::WaitFor(
      [&] { return LooseIndexOf(Loose())->Current() != before; }, kSeen));
  EXPECT_TRUE(test::WaitFor([] { return Heard("lost\\one.txt") && Heard("lost\\two.txt"); }, kSeen));
  EXPECT_EQ(Read(store_, "lost\\two.txt"), "2");
}

TEST(LooseKeyTest, FoldsCaseAndSeparatorsAndDropsEmptyComponents) {
  EXPECT_EQ(LooseKey("World/Maps\\\\X.ADT"), "world\\maps\\x.adt");
  EXPECT_EQ(LooseKey("\\\\A\\"), "a");
  EXPECT_EQ(LooseKey(""), "");
}

}  // namespace
}  // namespace qvt::host::mpq
