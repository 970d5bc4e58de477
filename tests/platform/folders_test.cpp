/*
 * Tests the case-blind path lookup and the listing and opening helpers beside it. ResolveNoCase
 * walks a relative path one component at a time below a base, matching each against its folder's
 * listing in any case. Those listings are kept between calls, so several tests change a folder
 * after a lookup and check that the change is seen, and one runs lookups from many threads at
 * once. ListFolder is checked for its order and the kinds it reports, OpenRegularFile and
 * IsRegularFile for refusing anything but a regular file.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

std::string Resolved(std::string_view base, std::string_view relative) {
  std::string path;
  return ResolveNoCase(base, relative, path) ? path : "<none>";
}

TEST(ResolveNoCase, MatchesEveryComponentInAnyCase) {
  test::TempDir dir;
  dir.Write("Data/World/Maps/Tile_1.ADT", "t");
  const std::string base = dir.path();
  const std::string onDisk = base + "/Data/World/Maps/Tile_1.ADT";
  const std::pair<const char*, std::string> cases[] = {
      {"Data/World/Maps/Tile_1.ADT", onDisk},      // exact
      {"data\\world\\MAPS\\tile_1.adt", onDisk},   // any case, "\" separators
      {"\\DATA//World\\\\maps/TILE_1.adt", onDisk},  // empty components ignored
      {"data/world", base + "/Data/World"},         // folders resolve too
      {"data/world/maps/tile_2.adt", "<none>"},
      {"data/world/maps/tile_1.adt/x", "<none>"},  // a file is no folder
      {"nothing/tile_1.adt", "<none>"},
  };
  for (const auto& [relative, expected] : cases) {
    EXPECT_EQ(Resolved(base, relative), expected) << relative;
  }
  // A trailing separator on the base is harmless.
  EXPECT_EQ(Resolved(base + "/", "DATA/world/maps/TILE_1.adt"), onDisk);
  // FileAttributesNoCase resolves the same way; a match gives the entry's attributes, with the
  // folder bit set only for a folder, and no match gives kInvalidAttributes.
  EXPECT_EQ(FileAttributesNoCase(base, "DATA/WORLD") & kAttributeDirectory, kAttributeDirectory);
  EXPECT_EQ(FileAttributesNoCase(base, "DATA/WORLD/MAPS/tile_1.adt") & kAttributeDirectory, 0u);
  EXPECT_EQ(FileAttributesNoCase(base, "DATA/none"), kInvalidAttributes);
  // A NUL would make the system calls see a shorter name.
  EXPECT_EQ(Resolved(base, std::string("Data/World\0/Maps", 16)), "<none>");
  // An empty base is the root, in exact and in other spellings alike.
  EXPECT_EQ(Resolved("", "tmp"), "/tmp");
  EXPECT_EQ(Resolved("", "TMP"), "/tmp");
}

TEST(ResolveNoCase, SeesFolderChangesAfterCachingTheListing) {
  test::TempDir dir;
  dir.Write("Data/a.txt", "a");
  const std::string base = dir.path();
  // Age the folder so its cached listing would be trusted without the time-stamp check.
  std::filesystem::last_write_time(dir.Sub("Data"),
                                   std::filesystem::file_time_type::clock::now() -
                                       std::chrono::hours(1));
  // This first lookup reads the listing of Data and keeps it; the miss below is answered from that
  // listing.
  EXPECT_EQ(Resolved(base, "data/A.TXT"), base + "/Data/a.txt");
  EXPECT_EQ(Resolved(base, "data/NEW.txt"), "<none>");

  dir.Write("Data/New.Txt", "n");  // changes the folder's modification time
  // The changed time stamp makes the kept listing stale, so Data is read again and the new file is
  // found.
  EXPECT_EQ(Resolved(base, "data/NEW.txt"), base + "/Data/New.Txt");

  std::filesystem::rename(dir.Sub("Data/New.Txt"), dir.Sub("Data/Renamed.txt"));
  // A rename changes the time stamp too, so the old spelling is no longer found and the new one
  // is.
  EXPECT_EQ(Resolved(base, "data/NEW.txt"), "<none>");
  EXPECT_EQ(Resolved(base, "data/renamed.TXT"), base + "/Data/Renamed.txt");
}

// A listing is trusted only while its folder's time stamp lies more than two seconds from
// now: closer to now, a change may leave the stamp as it was (a coarse file system), so the
// folder is read again. Here the stamp is set back after the change, two seconds ahead.
TEST(ResolveNoCase, AFolderStampedNearNowIsReadAgainThoughTheStampDidNotChange) {
  test::TempDir dir;
  dir.Write("Data/a.txt", "a");
  const std::string base = dir.path();
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Both times go to the whole second two seconds ahead; as the fraction of now is dropped, the
  // stamp lies at most two seconds from the lookup and so falls where the folder is read again.
  const timespec stamp[2] = {{now.tv_sec + 2, 0}, {now.tv_sec + 2, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.Sub("Data").c_str(), stamp, 0), 0);
  EXPECT_EQ(Resolved(base, "data/A.TXT"), base + "/Data/a.txt");
  EXPECT_EQ(Resolved(base, "data/NEW.txt"), "<none>");

  dir.Write("Data/New.Txt", "n");
  // Setting the same stamp back means only its nearness to now, not a change of it, can make the
  // folder be read again.
  ASSERT_EQ(utimensat(AT_FDCWD, dir.Sub("Data").c_str(), stamp, 0), 0);
  EXPECT_EQ(Resolved(base, "data/NEW.txt"), base + "/Data/New.Txt");
}

TEST(ResolveNoCase, NamesEqualButForCasePreferTheExactThenTheFirstRawSpelling) {
  test::TempDir dir;
  for (const char* name : {"twin", "Twin", "TWIN"}) dir.Write(std::string("d/") + name, name);
  const std::string base = dir.path();
  EXPECT_EQ(Resolved(base, "D/twin"), base + "/d/twin");
  EXPECT_EQ(Resolved(base, "D/Twin"), base + "/d/Twin");
  // No spelling is exact here, so the lowest by byte order wins, upper case sorting before lower.
  EXPECT_EQ(Resolved(base, "D/tWIN"), base + "/d/TWIN");  // "TWIN" < "Twin" < "twin"
}

TEST(ResolveNoCase, ManyThreadsResolveConsistently) {
  test::TempDir dir;
  for (int i = 0; i < 16; ++i) dir.Write("Root/Folder" + std::to_string(i) + "/File.bin", "x");
  const std::string base = dir.path();
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 400; ++round) {
        // Each thread starts at its own folder and moves on by one each round, so all threads
        // cover all 16 folders at different times.
        const int i = (t + round) % 16;
        const std::string expected = base + "/Root/Folder" + std::to_string(i) + "/File.bin";
        const std::string spelled = (round % 2 ? "ROOT/folder" : "root/FOLDER") +
                                    std::to_string(i) + "/file.BIN";
        // Each thread counts its misses in its own slot, so no counter is shared between threads.
        if (Resolved(base, spelled) != expected) ++failures[t];
        // A missing name in a folder whose listing may already be kept must still fail.
        if (Resolved(base, "root/folder" + std::to_string(i) + "/missing") != "<none>") {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(ListFolder, SortsCaseInsensitivelyAndReportsKinds) {
  test::TempDir dir;
  for (const char* name : {"b", "A", "a", "B", "c.d", "_x"}) dir.Write(std::string("f/") + name, "");
  std::filesystem::create_directory(dir.Sub("f/Sub"));
  std::filesystem::create_directory_symlink(dir.Sub("f/Sub"), dir.Sub("f/zLinkToSub"));
  std::filesystem::create_symlink(dir.Sub("f/a"), dir.Sub("f/zLinkToFile"));
  std::filesystem::create_symlink(dir.Sub("f/gone"), dir.Sub("f/zDangling"));

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.Sub("f"), entries));
  struct Expected {
    const char* name;
    bool isFolder, isLink, isRegular;
  };
  // "_x" comes before the letters, as it does when names are compared in lower case; names equal
  // but for case keep upper case first. Links report the kind of what they lead to, and a dangling
  // link is neither folder nor regular file.
  const Expected expected[] = {
      {"_x", false, false, true},         {"A", false, false, true},
      {"a", false, false, true},          {"B", false, false, true},
      {"b", false, false, true},          {"c.d", false, false, true},
      {"Sub", true, false, false},        {"zDangling", false, true, false},
      {"zLinkToFile", false, true, true}, {"zLinkToSub", true, true, false},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].isFolder, expected[i].isFolder);
    EXPECT_EQ(entries[i].isLink, expected[i].isLink);
    EXPECT_EQ(entries[i].isRegular, expected[i].isRegular);
  }
  EXPECT_FALSE(ListFolder(dir.Sub("missing"), entries));
  // A regular file is no folder to list.
  EXPECT_FALSE(ListFolder(dir.Sub("f/a"), entries));
}

TEST(OpenRegularFile, OpensRegularFilesOnly) {
  test::TempDir dir;
  dir.Write("folder/file.bin", "0123456789");
  std::filesystem::create_symlink(dir.Sub("folder/file.bin"), dir.Sub("link.bin"));
  for (const std::string& path : {dir.Sub("folder/file.bin"), dir.Sub("link.bin"),
                                  dir.path() + "\\folder\\file.bin"}) {
    SCOPED_TRACE(path);
    uint64_t size = 0;
    std::FILE* file = OpenRegularFile(path, size);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(size, 10u);
    // Seeking to 7 in a 10-byte file leaves three bytes, so a read of four gives 3 and the zeroed
    // fourth byte ends the string.
    ASSERT_TRUE(SeekFile(file, 7));
    char tail[4] = {};
    EXPECT_EQ(std::fread(tail, 1, 4, file), 3u);
    EXPECT_STREQ(tail, "789");
    std::fclose(file);
  }
  // An empty file is a regular file like any other.
  uint64_t size = 123;
  std::FILE* empty = OpenRegularFile(dir.Write("empty.bin", ""), size);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::fgetc(empty), EOF);
  std::fclose(empty);

  // Set to 123 so the last check shows that the refused opens leave the size alone.
  size = 123;
  EXPECT_EQ(OpenRegularFile(dir.Sub("folder"), size), nullptr);
  EXPECT_EQ(OpenRegularFile(dir.Sub("missing"), size), nullptr);
  EXPECT_EQ(OpenRegularFile("/dev/null", size), nullptr);
  // A named pipe without a writer: refused at once instead of waiting for one.
  ASSERT_EQ(mkfifo(dir.Sub("pipe").c_str(), 0600), 0);
  EXPECT_EQ(OpenRegularFile(dir.Sub("pipe"), size), nullptr);
  // IsRegularFile follows a link to what it leads to, as OpenRegularFile does.
  EXPECT_FALSE(IsRegularFile(dir.Sub("pipe")));
  EXPECT_FALSE(IsRegularFile(dir.Sub("folder")));
  EXPECT_TRUE(IsRegularFile(dir.Sub("link.bin")));
  EXPECT_EQ(size, 123u);
}

}  // namespace
}  // namespace qvt::platform
