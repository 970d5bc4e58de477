#include "data/mpq_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/mpq_damage.h"
#include "fixtures/mpq_writer.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace qvt::host::mpq {
namespace {

using fixtures::ClientFolder;
using fixtures::MpqMember;
using fixtures::MpqOptions;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Runs `body` with the log going to a fresh file and returns the messages it logged (time
// stamps cut off), with numbers that vary between runs replaced: "(E)" for error codes and
// "in N ms" for timings.
std::vector<std::string> CaptureLog(const std::function<void()>& body) {
  test::TempDir dir;
  const std::string path = dir.Sub("capture.log");
  const log::Level previous = log::MinLevel();
  log::SetMinLevel(log::Level::Info);
  log::Open(path.c_str());
  body();
  log::Flush();
  log::Close();
  log::SetMinLevel(previous);

  std::vector<std::string> messages;
  std::istringstream text(test::ReadFileText(path));
  for (std::string line; std::getline(text, line);) {
    // "[hh:mm:ss] " precedes every message.
    if (line.size() < 11 || line[0] != '[' || line[9] != ']' || line[10] != ' ') continue;
    line.erase(0, 11);
    const std::string failed = "mpq: open failed (";
    if (line.compare(0, failed.size(), failed) == 0) {
      const size_t close = line.find(')', failed.size());
      if (close != std::string::npos) line.replace(failed.size(), close - failed.size(), "E");
    }
    const size_t ms = line.rfind(" ms");
    const size_t in = line.rfind(" in ");
    if (ms != std::string::npos && ms + 3 == line.size() && in != std::string::npos &&
        in + 4 < ms && line.find_first_not_of("0123456789", in + 4) == ms) {
      line.replace(in + 4, ms - in - 4, "N");
    }
    messages.push_back(line);
  }
  return messages;
}

// ---------------------------------------------------------------------------------------
// Mount

TEST(MpqStoreMount, OrdersArchivesAndLooseRootsAndLogsTheSummary) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  const MpqOptions plain;
  // Locale: deDE has no locale file, enGB has one (listed first among qualifying folders),
  // enUS has one too but is never tested.
  ASSERT_TRUE(client.AddFolder("Data/deDE"));
  ASSERT_TRUE(client.AddArchive("enGB/locale-enGB.MPQ", {{"Item\\a.m2", "1"}}, plain));
  ASSERT_TRUE(client.AddArchive("enGB/Patch-enGB.mpq", {{"x", "2"}}, plain));
  ASSERT_TRUE(client.AddArchive("enUS/locale-enUS.MPQ", {{"x", "3"}}, plain));
  // Standard archives in other letter cases than the table spells them.
  ASSERT_TRUE(client.AddArchive("COMMON.mpq", {{"item\\A.M2", "4"}, {"Item\\b.blp", "5"}}, plain));
  ASSERT_TRUE(client.AddArchive("PATCH-3.MPQ", {{"x", "6"}}, plain));
  // Extra patch archives, two of them equal but for case.
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", {{"x", "7"}}, plain));
  ASSERT_TRUE(client.AddArchive("Patch-Z.mpq", {{"x", "8"}}, plain));
  ASSERT_TRUE(client.AddArchive("patch-7.mpq", {{"x", "9"}}, plain));
  ASSERT_TRUE(client.AddArchive("PATCH-7.mpq", {{"x", "10"}}, plain));
  // A garbage file named like a standard archive, and a folder named like one.
  ASSERT_TRUE(client.AddFile("Data/expansion.MPQ", "not an archive"));
  ASSERT_TRUE(client.AddFolder("Data/lichking.MPQ"));
  // A named pipe named like one: passed over silently (opening it could wait for ever).
  ASSERT_EQ(mkfifo(client.DataPath("common-2.MPQ").c_str(), 0600), 0);
  // Loose patch folders; patch-2.mpq as a folder is a loose root, not a standard archive.
  for (const char* folder : {"patch-5.mpq", "patch.mpq", "patch-10.mpq", "patch-9.mpq",
                             "patch-2.mpq"}) {
    ASSERT_TRUE(client.AddFolder(std::string("Data/") + folder));
  }
  ASSERT_TRUE(client.AddFile("Data/patch-6.txt", "not patch-like"));

  const std::string root = client.Root();
  const std::vector<std::string> expectedArchives = {
      "Data\\Patch-Z.mpq",         "Data\\patch-7.mpq",          "Data\\PATCH-7.mpq",
      "Data\\patch-4.MPQ",         "Data\\patch-3.MPQ",          "Data\\enGB\\patch-enGB.MPQ",
      "Data\\enGB\\locale-enGB.MPQ", "Data\\common.MPQ"};
  std::vector<std::string> expectedLoose;
  for (const char* folder : {"patch.mpq", "patch-9.mpq", "patch-5.mpq", "patch-2.mpq",
                             "patch-10.mpq"}) {
    expectedLoose.push_back(root + "\\Data\\" + folder + "\\");
  }
  std::vector<std::string> expectedLog = {
      "mpq: open failed (E) Data\\expansion.MPQ",
      "mpq:   reason: no archive header",
      "mpq: locale=enGB, 8 archives, 5 loose roots, mounted in N ms",
      "mpq: item index: 2 names in N ms"};
  for (size_t i = 0; i < expectedArchives.size(); ++i) {
    expectedLog.push_back("mpq:   [" + std::to_string(i) + "] " + expectedArchives[i]);
  }
  for (const std::string& loose : expectedLoose) expectedLog.push_back("mpq:   loose <- " + loose);

  // A trailing separator of either kind is dropped.
  for (const std::string& spelling : {root, root + "/", root + "\\"}) {
    SCOPED_TRACE(spelling);
    MpqStore store;
    bool mounted = false;
    const std::vector<std::string> lines = CaptureLog([&] { mounted = store.Mount(spelling); });
    EXPECT_TRUE(mounted);
    EXPECT_EQ(store.Locale(), "enGB");
    EXPECT_EQ(store.ArchiveNames(), expectedArchives);
    EXPECT_EQ(store.LooseRoots(), expectedLoose);
    for (size_t i = 0; i < expectedArchives.size(); ++i) EXPECT_EQ(store.IsExtraPatch(i), i < 4);
    EXPECT_EQ(lines, expectedLog);
  }
}

TEST(MpqStoreMount, NothingToMountReportsNoneAndFalse) {
  for (const bool withDataFolder : {false, true}) {
    SCOPED_TRACE(withDataFolder ? "locale folder without its archive" : "no data folder");
    test::TempDir dir;
    const ClientFolder client(dir.Sub("Game"));
    if (withDataFolder) {
      ASSERT_TRUE(client.AddFile("Data/enGB/base-enGB.MPQ", "x"));
    } else {
      std::filesystem::remove(client.Root() + "/Data");
    }
    MpqStore store;
    bool mounted = true;
    const auto lines = CaptureLog([&] { mounted = store.Mount(client.Root()); });
    EXPECT_FALSE(mounted);
    EXPECT_EQ(store.Locale(), "");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "mpq: locale=(none), 0 archives, 0 loose roots, mounted in N ms",
                         "mpq: item index: 0 names in N ms"}));
  }
}

TEST(MpqStoreMount, LooseFoldersAloneAreEnoughAndAnUnmountedStoreMisses) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "a.txt", "loose"));
  MpqStore store;
  std::vector<uint8_t> out = Bytes("sentinel");
  EXPECT_EQ(store.LocateAndRead("a.txt", true, out), FileSource::NotFound);
  EXPECT_FALSE(store.Exists("a.txt"));
  EXPECT_EQ(store.ResolveByFileName("Item\\a.m2"), "");
  EXPECT_TRUE(store.Mount(client.Root()));
  EXPECT_TRUE(store.ArchiveNames().empty());
  EXPECT_TRUE(store.ReadAll("A.TXT", out));
  EXPECT_EQ(out, Bytes("loose"));
}

// An archive's damage is logged in candidate order among the open lines; a listfile the
// checks refuse is logged after them and before the summary, and leaves the other archives'
// names in the index.
TEST(MpqStoreMount, DamageIsLoggedInCandidateOrderAndARefusedListfileBeforeTheSummary) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  const MpqOptions listed{.listfile = true, .compress = false};
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", {{"Item\\x.m2", "x"}}, listed));
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"Item\\y.m2", "y"}}, listed));
  ASSERT_TRUE(client.AddFile("Data/expansion.MPQ", "not an archive"));
  // Block entry 1 of patch-4.MPQ is its listfile, written after its one member.
  fixtures::BlockEntry listfile;
  ASSERT_TRUE(fixtures::ReadBlockEntry(client.DataPath("patch-4.MPQ"), 1, listfile));
  listfile.flags ^= 0x00100000;
  ASSERT_TRUE(fixtures::WriteBlockEntry(client.DataPath("patch-4.MPQ"), 1, listfile));

  MpqStore store;
  const std::vector<std::string> lines = CaptureLog([&] { store.Mount(client.Root()); });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN: mpq: Data\\patch-4.MPQ: 1 damaged block entries, 0 hash entries "
                       "past the block table",
                       "mpq: open failed (E) Data\\expansion.MPQ",
                       "mpq:   reason: no archive header",
                       "WARN: mpq: (listfile) in Data\\patch-4.MPQ not read (damaged block entry 1)",
                       "mpq: locale=(none), 2 archives, 0 loose roots, mounted in N ms",
                       "mpq: item index: 1 names in N ms",
                       "mpq:   [0] Data\\patch-4.MPQ",
                       "mpq:   [1] Data\\common.MPQ"}));
  EXPECT_EQ(store.ResolveByFileName("Item\\z\\y.m2"), "Item\\y.m2");
  EXPECT_EQ(store.ResolveByFileName("Item\\z\\x.m2"), "");
}

// ---------------------------------------------------------------------------------------
// Look-ups

class MpqStoreLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    const ClientFolder client(dir_->Sub("Game"));
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Item/Loose.m2", "loose-bytes"));
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Both.txt", "loose-both"));
    // Named like an archive table index: only archives cannot answer it.
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "File00000002.bin", "loose-index"));
    ASSERT_TRUE(client.AddFolder("Data/patch-5.mpq/Sub/Folder.m2"));
    ASSERT_EQ(mkfifo(client.DataPath("patch-5.mpq/Pipe.bin").c_str(), 0600), 0);
    ASSERT_TRUE(client.AddFile("Data/secret.txt", "secret"));
    ASSERT_TRUE(client.AddFile("secret.txt", "secret"));
    ASSERT_TRUE(client.AddArchive("patch-4.MPQ",
                                  {{"Extra.txt", "extra"},
                                   {"Shared.txt", "extra-shared"},
                                   {"Both.txt", "archive-both"},
                                   {"Inflated.bin", std::string(5000, 'i')}},
                                  {.listfile = false, .compress = false}));
    // Declares 2 GiB for a 5000-byte member.
    ASSERT_TRUE(fixtures::SetDeclaredMemberSize(client.DataPath("patch-4.MPQ"), 3, 0x7FFFFFFF));
    ASSERT_TRUE(client.AddArchive("common.MPQ",
                                  {{"Shared.txt", "standard-shared"},
                                   {"Native\\Only.blp", "native"},
                                   {"Empty.bin", ""},
                                   {"Sub\\Folder.m2", "member"},
                                   {"..\\secret.txt", "member named with dots"}},
                                  {.listfile = true, .compress = true}));
    store_ = new MpqStore;
    ASSERT_TRUE(store_->Mount(client.Root()));
    ASSERT_EQ(store_->ArchiveNames().size(), 2u);
  }
  static void TearDownTestSuite() {
    delete store_;
    delete dir_;
  }
  static test::TempDir* dir_;
  static MpqStore* store_;
};
test::TempDir* MpqStoreLookup::dir_ = nullptr;
MpqStore* MpqStoreLookup::store_ = nullptr;

TEST_F(MpqStoreLookup, SearchOrderSpellingsAndTheNativeRule) {
  struct Case {
    const char* name;
    bool readStandard;
    FileSource source;
    const char* bytes;  // null: `out` must be untouched
  };
  const Case cases[] = {
      {"Item\\Loose.m2", false, FileSource::LooseFolder, "loose-bytes"},
      {"item/LOOSE.M2", false, FileSource::LooseFolder, "loose-bytes"},
      {"/Item/Loose.m2", true, FileSource::LooseFolder, "loose-bytes"},
      {"Both.txt", false, FileSource::LooseFolder, "loose-both"},  // loose over archives
      {"bOTH.txt", true, FileSource::LooseFolder, "loose-both"},
      {"Extra.txt", false, FileSource::ExtraPatchArchive, "extra"},
      {"\\\\extra.TXT", false, FileSource::ExtraPatchArchive, "extra"},
      {"Shared.txt", false, FileSource::ExtraPatchArchive, "extra-shared"},  // extra over standard
      {"Native\\Only.blp", false, FileSource::StandardArchive, nullptr},     // left to the client
      {"native/only.BLP", false, FileSource::StandardArchive, nullptr},
      {"Native\\Only.blp", true, FileSource::StandardArchive, "native"},
      {"/NATIVE/only.blp", true, FileSource::StandardArchive, "native"},
      {"Empty.bin", true, FileSource::StandardArchive, ""},
      {"Empty.bin", false, FileSource::StandardArchive, nullptr},
      // A folder in a loose root is no file there; the archive member of that name is found.
      {"Sub\\Folder.m2", true, FileSource::StandardArchive, "member"},
      {"Missing.txt", true, FileSource::NotFound, nullptr},
      {"pipe.BIN", true, FileSource::NotFound, nullptr},  // a named pipe is no file (nor a wait)
      // Traversal and other unsafe names: not found anywhere, even where a file would match.
      {"..\\secret.txt", true, FileSource::NotFound, nullptr},
      {"../../secret.txt", true, FileSource::NotFound, nullptr},
      {"Item\\..\\..\\secret.txt", true, FileSource::NotFound, nullptr},
      {"./Both.txt", true, FileSource::NotFound, nullptr},
      {"C:Both.txt", true, FileSource::NotFound, nullptr},
      {"", true, FileSource::NotFound, nullptr},
      {"//", true, FileSource::NotFound, nullptr},
      // Table-index names of the archive library: not found.
      {"File00000000.xxx", true, FileSource::NotFound, nullptr},
      {"file00000001.bin", true, FileSource::NotFound, nullptr},
      {"/File00000002.bin", false, FileSource::LooseFolder, "loose-index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.readStandard ? " (read standard)" : ""));
    std::vector<uint8_t> out = Bytes("sentinel");
    EXPECT_EQ(store_->LocateAndRead(c.name, c.readStandard, out), c.source);
    EXPECT_EQ(out, c.bytes ? Bytes(c.bytes) : Bytes("sentinel"));
    EXPECT_EQ(store_->Locate(c.name), c.source);
    EXPECT_EQ(store_->Exists(c.name), c.source != FileSource::NotFound);

    // A name checked beforehand is found where its text is, and a refused one nowhere.
    const std::optional<CheckedName> checked = CheckedName::Check(c.name);
    if (!checked) {
      EXPECT_EQ(c.source, FileSource::NotFound);
    } else {
      std::vector<uint8_t> read = Bytes("sentinel");
      uint64_t refusedSize = 1;
      EXPECT_EQ(store_->LocateAndRead(*checked, c.readStandard, read, UINT64_MAX, refusedSize),
                c.source);
      EXPECT_EQ(read, out);
      EXPECT_EQ(refusedSize, 0u);
      EXPECT_EQ(store_->Locate(*checked), c.source);
      EXPECT_EQ(store_->Exists(*checked), c.source != FileSource::NotFound);
    }

    std::vector<uint8_t> all = Bytes("sentinel");
    const bool found = store_->ReadAll(c.name, all);
    EXPECT_EQ(found, c.source != FileSource::NotFound);
    if (c.readStandard) {
      EXPECT_EQ(all, c.bytes ? Bytes(c.bytes) : Bytes("sentinel"));
    }
  }
}

TEST_F(MpqStoreLookup, FolderOnlyInALooseRootDoesNotExist) {
  EXPECT_FALSE(store_->Exists("Sub"));
  EXPECT_FALSE(store_->Exists("Item"));
  std::vector<uint8_t> out = Bytes("sentinel");
  EXPECT_FALSE(store_->ReadAll("Item", out));
  EXPECT_EQ(out, Bytes("sentinel"));
}

// A member that declares more bytes than its entry holds is damaged: it is passed over (and
// no buffer of the declared size is ever made).
TEST_F(MpqStoreLookup, AMemberDeclaringMoreThanItHoldsIsNotRead) {
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_EQ(store_->LocateAndRead("Inflated.bin", false, out), FileSource::NotFound);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  std::vector<uint8_t> range;
  EXPECT_FALSE(store_->ReadRange("Inflated.bin", 1000, 0x7FFFFFFF, range));
  EXPECT_TRUE(store_->Exists("Inflated.bin"));  // the name is there; only reading it is refused
}

TEST_F(MpqStoreLookup, ReadRangeClipsToTheFile) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t length;
    bool found;
    const char* bytes;
  };
  const Case cases[] = {
      {"Item/Loose.m2", 0, 5, true, "loose"},
      {"Item/Loose.m2", 6, 100, true, "bytes"},
      {"Item/Loose.m2", 11, 1, true, ""},  // offset at the end
      {"Item/Loose.m2", 4000000000u, 1, true, ""},
      {"Extra.txt", 1, 3, true, "xtr"},
      {"Native/Only.blp", 2, 0xFFFFFFFFu, true, "tive"},  // standard archives are read
      {"Native/Only.blp", 6, 1, true, ""},
      {"Empty.bin", 0, 10, true, ""},
      {"Missing.txt", 0, 1, false, "sentinel"},
      {"../secret.txt", 0, 1, false, "sentinel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(c.offset));
    std::vector<uint8_t> out = Bytes("sentinel");
    EXPECT_EQ(store_->ReadRange(c.name, c.offset, c.length, out), c.found);
    EXPECT_EQ(out, Bytes(c.bytes));
  }
}

// Eight threads read a mix of names from one store; every read must return exactly the
// bytes written, whichever archive (and its lock) it goes through.
TEST(MpqStoreThreads, ConcurrentReadersGetExactBytes) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  std::mt19937 random(7);
  std::vector<std::pair<std::string, std::string>> files;
  auto content = [&random](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 16);  // compressible
    return bytes;
  };
  std::vector<MpqMember> common, extra;
  for (int i = 0; i < 12; ++i) {
    files.emplace_back("World\\C" + std::to_string(i) + ".adt", content(1000 + i * 7919));
    common.push_back({files.back().first, files.back().second});
    files.emplace_back("World\\E" + std::to_string(i) + ".adt", content(500 + i * 3001));
    extra.push_back({files.back().first, files.back().second});
  }
  files.emplace_back("Loose\\L.blp", content(20000));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", files.back().first, files.back().second));
  ASSERT_TRUE(client.AddArchive("common.MPQ", common, {.listfile = true, .compress = true}));
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", extra, {.listfile = false, .compress = false}));
  MpqStore store;
  ASSERT_TRUE(store.Mount(client.Root()));

  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out;
      for (int round = 0; round < 60; ++round) {
        const auto& [name, bytes] = files[(static_cast<size_t>(t) * 7 + round) % files.size()];
        out.clear();
        if (!store.ReadAll(round % 2 ? LowerAscii(name) : name, out) ||
            std::string(out.begin(), out.end()) != bytes) {
          ++failures[t];
        }
        if (!store.Exists(name)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// How many of this process's open files are `path` (the archive library keeps one per open
// archive handle).
int OpenDescriptorsOf(const std::string& path) {
  int count = 0;
  const std::string wanted = std::filesystem::canonical(path).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string() == wanted) ++count;
  }
  return count;
}

// Two stores of one client share its open archives: each logs its own mount, both read the
// same bytes from 8 threads at once (members longer than the piece a read takes under the
// lock, so reads interleave on one handle), and a store outlives the other's end.
TEST(MpqStoreSharing, TwoStoresShareArchivesAndReadIdenticallyFromEightThreads) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  std::mt19937 random(11);
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<MpqMember> common;
  for (int i = 0; i < 10; ++i) {
    std::string bytes(20000 + i * 40000, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 16);
    files.emplace_back("World\\S" + std::to_string(i) + ".adt", bytes);
    common.push_back({files.back().first, bytes});
  }
  ASSERT_TRUE(client.AddArchive("common.MPQ", common, {.listfile = true, .compress = true}));
  auto first = std::make_unique<MpqStore>();
  MpqStore second;
  const auto firstLines = CaptureLog([&] { ASSERT_TRUE(first->Mount(client.Root())); });
  const auto secondLines = CaptureLog([&] { ASSERT_TRUE(second.Mount(client.Root())); });
  EXPECT_EQ(firstLines, secondLines);
  EXPECT_NE(std::find(secondLines.begin(), secondLines.end(), "mpq:   [0] Data\\common.MPQ"),
            secondLines.end());
  // One open archive for both stores: the library's descriptor and the member checks' own.
  EXPECT_EQ(OpenDescriptorsOf(client.DataPath("common.MPQ")), 2);

  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const MpqStore& store = t % 2 ? second : *first;
      std::vector<uint8_t> out;
      for (int round = 0; round < 40; ++round) {
        const auto& [name, bytes] = files[(static_cast<size_t>(t) * 3 + round) % files.size()];
        out.clear();
        if (!store.ReadAll(name, out) || std::string(out.begin(), out.end()) != bytes) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  first.reset();
  std::vector<uint8_t> out;
  ASSERT_TRUE(second.ReadAll(files[3].first, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), files[3].second);
}

// An archive replaced on disk is opened anew by the next store, not shared with the handle
// an earlier store opened on the old file.
TEST(MpqStoreSharing, AnArchiveReplacedOnDiskIsOpenedAnew) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"a.txt", "old"}}, {}));
  MpqStore before;
  ASSERT_TRUE(before.Mount(client.Root()));
  const ClientFolder other(dir.Sub("Other"));
  ASSERT_TRUE(other.AddArchive("common.MPQ", {{"a.txt", "new!"}}, {}));
  std::filesystem::rename(other.DataPath("common.MPQ"), client.DataPath("common.MPQ"));
  MpqStore after;
  ASSERT_TRUE(after.Mount(client.Root()));
  std::vector<uint8_t> out;
  ASSERT_TRUE(after.ReadAll("a.txt", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "new!");
}

// Background readers take members one sector at a time and give the archive up between
// sectors to served readers; every read, whole or a range starting anywhere, must give the
// bytes a served read gives, with eight threads (half of them background readers) on one
// archive at once.
TEST(MpqStoreThreads, BackgroundReadersGetTheSameBytesInPieces) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  std::mt19937 random(23);
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<MpqMember> packed, stored;
  for (int i = 0; i < 6; ++i) {
    std::string bytes(4096 * (i * 5 + 1) + i * 777, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 16);
    files.emplace_back("World\\P" + std::to_string(i) + ".adt", bytes);
    packed.push_back({files.back().first, bytes});
    files.emplace_back("World\\S" + std::to_string(i) + ".adt", bytes + "stored");
    stored.push_back({files.back().first, bytes + "stored"});
  }
  ASSERT_TRUE(client.AddArchive("common.MPQ", packed, {.listfile = true, .compress = true}));
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", stored, {.listfile = false, .compress = false}));
  MpqStore store;
  ASSERT_TRUE(store.Mount(client.Root()));

  const uint32_t offsets[] = {0, 1, 4095, 4096, 5000, 12288, 30001};
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      SetBackgroundReads(t % 2 == 0);
      std::vector<uint8_t> out;
      for (int round = 0; round < 40; ++round) {
        const auto& [name, bytes] = files[(static_cast<size_t>(t) * 5 + round) % files.size()];
        out.clear();
        if (!store.ReadAll(name, out) || std::string(out.begin(), out.end()) != bytes) {
          ++failures[t];
        }
        const uint32_t offset = offsets[(t + round) % std::size(offsets)];
        const uint32_t length = round % 3 == 0 ? 0xFFFFFFFFu : 9000;
        const std::string want =
            offset < bytes.size() ? bytes.substr(offset, length) : std::string();
        if (!store.ReadRange(name, offset, length, out) ||
            std::string(out.begin(), out.end()) != want) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------------------
// Item index

TEST(MpqStoreItemIndex, IndexesLooseTreesAndListfilesInSearchOrder) {
  test::TempDir dir;
  const ClientFolder client(dir.Sub("Game"));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Item/Loose/only.mdx", "m"));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Item/Loose/noext", "m"));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "World/w.m2", "not under Item"));
  // A link back up the tree is not followed (it would otherwise index Item\Loop\Loose\...).
  std::filesystem::create_directory_symlink("..", client.DataPath("patch-5.mpq/Item/Loop"));
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ",
                                {{"Item\\Foo\\BAR.M2", "1"},
                                 {"Item\\A\\C\\x.m2", "2"},
                                 {"World\\y.adt", "4"}},
                                {.listfile = true}));
  // Another spelling of a known path, with "/" separators, and a second x.m2, in a later
  // archive: each key's list follows the search order.
  ASSERT_TRUE(client.AddArchive("common.MPQ",
                                {{"item/foo/bar.m2", "5"},
                                 {"Item\\A\\B\\x.m2", "3"},
                                 {"Item\\Bar\\q.mdx", "6"},
                                 {"Item\\Tex\\t.tga", "7"},
                                 {"Item\\", "8"}},
                                {.listfile = true}));
  ASSERT_TRUE(client.AddArchive("common-2.MPQ", {{"Item\\Hidden\\z.m2", "9"}},
                                {.listfile = false}));
  MpqStore store;
  ASSERT_TRUE(store.Mount(client.Root()));
  // bar.m2, x.m2, only.mdx, noext, q.mdx, t.tga.
  EXPECT_EQ(store.ItemIndexSize(), 6u);

  const std::pair<const char*, const char*> cases[] = {
      {"Item\\Other\\bar.m2", "Item\\Foo\\BAR.M2"},  // one path, first spelling kept
      {"item/foo/bar.m2", ""},                      // the only path equals the request
      {"Item\\A\\B\\D\\x.m2", "Item\\A\\B\\x.m2"},   // longest common prefix
      {"Item\\A\\Z\\x.m2", "Item\\A\\C\\x.m2"},      // tie: the first
      {"Item\\Foo\\q.m2", "Item\\Bar\\q.mdx"},       // .m2 -> .mdx
      {"Item\\Foo\\t.blp", "Item\\Tex\\t.tga"},      // .blp -> .tga
      {"Item\\Foo\\t.png", ""},                      // no alternate
      {"Item\\Foo\\only.m2", "Item\\Loose\\only.mdx"},
      {"Item\\Loop\\Loose\\x\\only.mdx", "Item\\Loose\\only.mdx"},
      {"Item\\Foo\\noext", "Item\\Loose\\noext"},
      {"Item\\Other\\z.m2", ""},  // its archive has no listfile
      {"World\\Foo\\bar.m2", ""},  // outside Item\ nothing is looked up
      {"Item\\", ""},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(store.ResolveByFileName(request), expected) << request;
  }
}

// A listfile is read in pieces of 256 KiB. Lines of 65 bytes put the first piece end between
// CR and LF and the second just before a CRLF; lines of 64 bytes put every piece end just
// after a CRLF. Every line is indexed whole either way.
TEST(MpqStoreItemIndex, ListfileLinesAcrossReadPiecesAreIndexedWhole) {
  struct Case {
    size_t lineLength;  // name and CRLF
    bool compress;
  };
  constexpr size_t kNames = 9000;  // over two pieces
  constexpr size_t kPiece = 256 * 1024;
  for (const Case c : {Case{65, false}, Case{65, true}, Case{64, false}}) {
    SCOPED_TRACE(testing::Message() << c.lineLength << "-byte lines, compressed " << c.compress);
    const auto name = [&](size_t i, const char* folder) {
      std::string digits = std::to_string(i);
      digits.insert(0, c.lineLength - 12 - digits.size(), '0');
      return std::string("Item\\") + folder + "\\" + digits + ".m2";
    };
    test::TempDir dir;
    const ClientFolder client(dir.Sub("Game"));
    std::vector<MpqMember> members;
    for (size_t i = 0; i < kNames; ++i) members.push_back({name(i, "P"), ""});
    ASSERT_TRUE(client.AddArchive("common.MPQ", members, {.listfile = true, .compress = c.compress}));
    MpqStore store;
    ASSERT_TRUE(store.Mount(client.Root()));
    EXPECT_EQ(store.ItemIndexSize(), kNames);
    for (size_t end : {kPiece, 2 * kPiece}) {
      const size_t line = end / c.lineLength;
      for (size_t i : {line - 1, line, line + 1}) {
        EXPECT_EQ(store.ResolveByFileName(name(i, "Q")), name(i, "P")) << i;
      }
    }
  }
}

}  // namespace
}  // namespace qvt::host::mpq
