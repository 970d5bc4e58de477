// Bake mode's output through the real executable: written whole or not at all, whether it
// is an archive or a folder, and the exit statuses of the ways a bake can end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/m2_builder.h"
#include "support/poll.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that do not compress: the archive grows as the file does.
std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

class BakeOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixtures::MakeFolders(dir_.Sub("work"))); }

  fixtures::ClientFolder Client() const { return fixtures::ClientFolder(dir_.Sub("client")); }

  RunOptions Host(const std::vector<std::string>& args) const {
    RunOptions options;
    options.workDir = dir_.Sub("work");
    options.args = {"--data", dir_.Sub("client/Data")};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.timeout = 60s;
    return options;
  }
  RunOptions Bake(const std::string& out, const std::vector<std::string>& more = {}) const {
    RunOptions options = Host({"--bake", out});
    options.args.insert(options.args.end(), more.begin(), more.end());
    return options;
  }

  std::vector<std::string> WorkFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Sub("work"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// What each kind of output looks like before a bake that must leave it alone.
struct Target {
  const char* out;
  bool folder;
};
constexpr Target kTargets[] = {{"old.mpq", false}, {"tree", true}};

void MakeOldOutput(const TempDir& dir, const Target& target) {
  if (target.folder) {
    fixtures::MakeFolders(dir.Sub(std::string("work/") + target.out));
  } else {
    WriteFileText(dir.Sub(std::string("work/") + target.out), "old archive");
  }
}

void ExpectOldOutput(const TempDir& dir, const Target& target) {
  const std::string path = dir.Sub(std::string("work/") + target.out);
  if (target.folder) {
    EXPECT_TRUE(fs::is_directory(path) && fs::is_empty(path)) << target.out;
  } else {
    EXPECT_EQ(ReadFileText(path), "old archive");
  }
}

// A write that fails part-way (here at the file-size limit) leaves the old output as it was
// and nothing beside it.
TEST_F(BakeOutput, AFailedWriteLeavesTheOutputAsItWas) {
  ASSERT_TRUE(Client().AddLooseFile("patch-5.mpq", "World\\Big\\Noise.bin", Noise(400000, 1)));
  for (const Target& target : kTargets) {
    MakeOldOutput(dir_, target);
    RunOptions options = Bake(target.out);
    options.fileSizeLimit = 200000;
    const RunResult r = test::Run(options);
    EXPECT_EQ(r.status, 2) << target.out;
    // The reason is the system's text, as the archive library or the folder's write got it.
    EXPECT_EQ(r.err.rfind(std::string("cannot write ") + target.out + "\n  reason: ", 0), 0u) << r.err;
    if (target.folder) {
      EXPECT_EQ(r.err, "cannot write tree\n  reason: File too large\n");
    }
    ExpectOldOutput(dir_, target);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{target.out});
    fs::remove_all(dir_.Sub(std::string("work/") + target.out));
  }
}

// A manifest that cannot be written in full (its lines are held until the end) leaves the
// output as it was, however far the output got.
TEST_F(BakeOutput, AManifestThatCannotBeWrittenLeavesTheOutputAsItWas) {
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(Client().AddLooseFile("patch-5.mpq", "World\\Small\\A file of a long name " + std::to_string(i), "x"));
  }
  const Target target = kTargets[1];
  MakeOldOutput(dir_, target);
  RunOptions options = Bake(target.out, {"--manifest", "m.tsv"});
  options.fileSizeLimit = 16384;  // the manifest is twice as long, every file far shorter
  const RunResult r = test::Run(options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cannot write m.tsv\n  reason: File too large\n");
  ExpectOldOutput(dir_, target);
  EXPECT_EQ(WorkFolder(), std::vector<std::string>{target.out});
}

// An ending signal while the bake runs: the old output stays, the temporary one goes.
TEST_F(BakeOutput, ASignalDuringTheBakeLeavesTheOutputAsItWas) {
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Client().AddLooseFile("patch-5.mpq", "World\\Big\\Large" + std::to_string(i) + ".bin",
                                      std::string(48u << 20, static_cast<char>('a' + i))));
  }
  for (const Target& target : kTargets) {
    MakeOldOutput(dir_, target);
    Background bake(Bake(target.out, {"--jobs", "2"}));
    ASSERT_TRUE(WaitFor([&] { return WorkFolder().size() > 1; })) << target.out;  // the temporary output
    ASSERT_EQ(kill(bake.pid(), SIGTERM), 0);
    const RunResult r = bake.Wait(60s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGTERM) << target.out;
    ExpectOldOutput(dir_, target);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{target.out});
    fs::remove_all(dir_.Sub(std::string("work/") + target.out));
  }
}

// Names that one kind of output cannot hold: each is listed and left out, the bake goes on.
// A tree cannot hold two names for one place (client names ignore letter case and empty
// parts), a file that is the folder of another, nor a part too long for the file system; of
// two names that want one place, the first written in the bake's order keeps it (an archive
// member that no transform changes is not written, so the name below it is). An archive
// cannot hold the names it keeps for its own tables.
TEST_F(BakeOutput, NamesAnOutputCannotHoldAreListedAndTheRestIsBaked) {
  const std::string anim = AsText(fixtures::BuildAnim(std::vector<uint8_t>(16, 7)));
  const std::string tooLong = "World\\" + std::string(300, 'L') + ".anim";
  fixtures::ClientFolder client = Client();
  for (const char* name : {"(listfile)", "(ATTRIBUTES)", "W\\p.txt", "case", "Case\\sub\\f.txt"}) {
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", name, "loose"));
  }
  ASSERT_TRUE(client.AddArchive("patch-4.MPQ", {{"W\\p.txt\\u.anim", anim},
                                                {"a\\\\b.anim", anim},
                                                {"a\\b.anim", anim},
                                                {tooLong, anim},
                                                {"..\\..\\x.anim", anim},
                                                {"World\\B", "not translated"},
                                                {"World\\B\\c.anim", anim}}));
  const std::string copied = "served as read: no transform changed it";
  const std::string translated = "translated by modern-anim";
  const std::string tree = "left out: a folder tree cannot hold it: ";
  const std::string own = "left out: the archive keeps this name for its own table";
  struct Case {
    std::string name;
    std::string archive;  // what the manifest says when baking into an archive
    std::string folder;   // and into a folder
  };
  const Case cases[] = {
      {"(listfile)", own, copied},
      {"(ATTRIBUTES)", own, copied},
      {"W\\p.txt", copied, copied},
      {"W\\p.txt\\u.anim", translated, tree + "its folder is another file"},
      {"case", copied, copied},
      {"Case\\sub\\f.txt", copied, tree + "its folder is another file"},
      {"a\\\\b.anim", translated, translated},
      {"a\\b.anim", translated, tree + "another file takes its place"},
      {tooLong, translated, tree + "its name is too long for the file system"},
      {"..\\..\\x.anim", "left out: unreadable", "left out: unreadable"},
      {"World\\B", "left out: no transform changed it, the client reads it from its archive",
       "left out: no transform changed it, the client reads it from its archive"},
      {"World\\B\\c.anim", translated, translated},
  };
  for (const bool folder : {false, true}) {
    const std::string out = folder ? "tree" : "out.mpq";
    const RunResult r = test::Run(Bake(out, {"--manifest", "m.tsv"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string manifest = "\n" + ReadFileText(dir_.Sub("work/m.tsv"));
    for (const Case& c : cases) {
      const std::string source = c.name.find(".anim") != std::string::npos || c.name == "World\\B"
                                     ? "Data\\patch-4.MPQ" : "Data\\patch-5.mpq";
      EXPECT_NE(manifest.find("\n" + c.name + "\t" + source + "\t" + (folder ? c.folder : c.archive) + "\t"),
                std::string::npos)
          << out << ": " << c.name << "\n" << manifest;
    }
  }
  EXPECT_EQ(WorkFolder(), (std::vector<std::string>{"m.tsv", "out.mpq", "tree"}));
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Sub("work/tree"))) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir_.Sub("work/tree")).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"(ATTRIBUTES)", "(listfile)", "W/p.txt", "World/B/c.anim", "a/b.anim",
                                             "case"}));
  EXPECT_EQ(ReadFileText(dir_.Sub("work/tree/a/b.anim")), std::string(16, 7));
  EXPECT_FALSE(fs::exists(dir_.Sub("x.anim")));
}

TEST_F(BakeOutput, ExitStatuses) {
  fixtures::ClientFolder client = Client();
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"World\\Demo\\Readme.txt", "the client's own"}}));
  const std::string common = client.DataPath("common.MPQ");
  const std::string commonBytes = ReadFileText(common);
  // Only the client's own archives: nothing to bake, and nothing written.
  RunResult r = test::Run(Bake("out.mpq"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bake: nothing to bake\n");
  EXPECT_EQ(WorkFolder(), std::vector<std::string>{});

  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "World\\Demo\\Notes.txt", "loose notes"));
  fixtures::MakeFolders(dir_.Sub("work/full"));
  WriteFileText(dir_.Sub("work/full/kept.txt"), "kept");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--bake", "full"}, "cannot write full\n  reason: Directory not empty\n"},
      {{"--bake", "missing/out.mpq"}, "cannot write missing/out.mpq\n  reason: No such file or directory\n"},
      {{"--bake", "full/kept.txt"}, "cannot write full/kept.txt\n  reason: Not a directory\n"},
      {{"--bake", "full", "--bake", "out.mpq", "--manifest", "missing/m.tsv"},
       "cannot write missing/m.tsv\n  reason: No such file or directory\n"},
      // A device is written in place; its lines reach it before the output takes its name.
      {{"--bake", "out.mpq", "--manifest", "/dev/full"}, "cannot write /dev/full\n  reason: No space left on device\n"},
      // Outputs that would replace one another, or an archive the bake reads.
      {{"--bake", "out.mpq", "--manifest", "./out.mpq"},
       "cannot write ./out.mpq\n  reason: the bake's output goes there\n"},
      {{"--bake", "tree", "--manifest", "tree/m.tsv"},
       "cannot write tree/m.tsv\n  reason: it lies in the bake's output folder\n"},
      {{"--bake", common}, "cannot write " + common + "\n  reason: the bake reads it: Data\\common.MPQ\n"},
      {{"--bake", "out.mpq", "--manifest", common},
       "cannot write " + common + "\n  reason: the bake reads it: Data\\common.MPQ\n"},
  };
  for (const Case& c : cases) {
    r = test::Run(Host(c.args));
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{"full"}) << c.err;
    EXPECT_EQ(ReadFileText(dir_.Sub("work/full/kept.txt")), "kept");
    EXPECT_TRUE(ReadFileText(common) == commonBytes) << c.err;
  }

  r = test::Run(Bake("out.mpq", {"--manifest", "m.tsv"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileText(dir_.Sub("work/m.tsv")),
            "World\\Demo\\Notes.txt\tData\\patch-5.mpq\tserved as read: no transform changed it\t11\t11\n");
  EXPECT_EQ(WorkFolder(), (std::vector<std::string>{"full", "m.tsv", "out.mpq"}));

  // A manifest on standard output that was redirected to a file goes into that stream, beside
  // the bake's own lines.
  const std::string console = dir_.Sub("console.txt");
  const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  RunOptions toConsole = Bake("out.mpq", {"--manifest", "/dev/stdout"});
  toConsole.stdoutFd = fd;
  r = test::Run(toConsole);
  close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string shown = ReadFileText(console);
  EXPECT_NE(shown.find("World\\Demo\\Notes.txt\tData\\patch-5.mpq\tserved as read: no transform changed it\t11\t11\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("bake: 1 files baked"), std::string::npos) << shown;
}

}  // namespace
}  // namespace qvt::test
