// Provide mode through the built executable: written bytes, console lines, exit statuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

// Each test gets a fresh temporary folder holding a client folder and an empty work folder, where
// the host runs. The client folder has a common.MPQ archive and a loose patch-5.mpq folder.
class ProvideMode : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::ClientFolder client(dir_.Sub("client"));
    ASSERT_TRUE(client.AddArchive("common.MPQ",
                                  {{"World\\Native.dat", "native bytes"},
                                   {"Item\\ObjectComponents\\Head\\Helm_A.m2", "helm"}}));
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "World\\Loose.txt", "loose"));
    // The host's working folder: relative --out names land here, and Output and OutputExists look
    // here.
    ASSERT_TRUE(platform::CreateFolder(dir_.Sub("work")));
  }

  // Runs the host in provide mode with (name, output file or "" for none) pairs.
  RunResult Provide(const std::vector<std::pair<std::string, std::string>>& entries, int stdoutFd = -1) {
    RunOptions options;
    // Every caller passes -1 except the standard-output test, which passes a file it opened or
    // /dev/full for the host to use as its standard output.
    options.stdoutFd = stdoutFd;
    options.workDir = dir_.Sub("work");
    // The host writes its log, QuorvantisHost.log, into this Data folder; Log reads it from there.
    options.args = {"--data", dir_.Sub("client/Data")};
    // Each pair becomes "--provide name", plus "--out file" only when the file is not empty, kept
    // in the given order. The tests show the host handles the entries one after another.
    for (const auto& [name, out] : entries) {
      options.args.push_back("--provide");
      options.args.push_back(name);
      if (!out.empty()) {
        options.args.push_back("--out");
        options.args.push_back(out);
      }
    }
    return test::Run(options);
  }

  std::string Output(const std::string& name) const { return ReadFileText(dir_.Sub("work/" + name)); }
  bool OutputExists(const std::string& name) const {
    // A path counts as present when its attributes can be read. This is how tests check that a
    // refused or skipped entry left no file behind.
    return platform::FileAttributes(dir_.Sub("work/" + name)) != platform::kInvalidAttributes;
  }
  std::vector<std::string> Log() const {
    return LogMessages(ReadFileText(dir_.Sub("client/Data/QuorvantisHost.log")));
  }
  bool Logged(const std::string& line) const {
    const auto log = Log();
    // Exact equality with a whole log message, so a line that only contains the text does not
    // count.
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  TempDir dir_;
};

// Each name comes back with the stored file's bytes, and the OK line counts them: "native bytes"
// is 12 bytes, "loose" is 5 and "helm" is 4. The forward-slash spelling World/Loose.txt finds the
// same loose file. Helm_A_HuM.m2 is stored nowhere, yet it gets Helm_A.m2's bytes.
TEST_F(ProvideMode, WritesStandardArchiveLooseAndAliasFiles) {
  const RunResult r = Provide({{"World\\Native.dat", "a.bin"},
                               {"World/Loose.txt", "b.bin"},
                               {"Item\\ObjectComponents\\Head\\Helm_A_HuM.m2", "c.bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK 12 bytes -> a.bin\nOK 5 bytes -> b.bin\nOK 4 bytes -> c.bin\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Output("a.bin"), "native bytes");
  EXPECT_EQ(Output("b.bin"), "loose");
  EXPECT_EQ(Output("c.bin"), "helm");
  // The log names the name as it was requested, Helm_A_HuM.m2, not the stored Helm_A.m2. Logged
  // needs the whole message to match.
  EXPECT_TRUE(Logged("provide: World\\Native.dat -> 12 bytes -> a.bin"));
  EXPECT_TRUE(Logged("provide: Item\\ObjectComponents\\Head\\Helm_A_HuM.m2 -> 4 bytes -> c.bin"));
}

// World\Native.dat exists, yet c.bin is never written: the run ends at the miss with status 1.
// Output so far stays on standard output and the miss goes to standard error.
TEST_F(ProvideMode, StopsAtTheFirstMiss) {
  const RunResult r = Provide({{"World\\Loose.txt", "a.bin"},
                               {"World\\Missing.dat", "b.bin"},
                               {"World\\Native.dat", "c.bin"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "OK 5 bytes -> a.bin\n");
  EXPECT_EQ(r.err, "MISS World\\Missing.dat\n");
  EXPECT_FALSE(OutputExists("b.bin"));
  EXPECT_FALSE(OutputExists("c.bin"));
  EXPECT_TRUE(Logged("provide: World\\Missing.dat -> MISS"));
}

// The ".." path would lead back to an existing file, yet the name is a miss and nothing is
// written.
TEST_F(ProvideMode, UnsafeNamesMiss) {
  const RunResult r = Provide({{"World\\..\\World\\Loose.txt", "a.bin"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "MISS World\\..\\World\\Loose.txt\n");
  EXPECT_FALSE(OutputExists("a.bin"));
}

// An output that cannot be opened ends the run with status 2, unlike a miss's 1. The entry after
// it is never tried and nothing reaches standard output. The console puts the reason on an
// indented second line; the log joins it with "; reason:".
TEST_F(ProvideMode, AnOutputThatCannotBeOpenedStopsTheRun) {
  const RunResult r = Provide({{"World\\Loose.txt", "no/such/folder/a.bin"}, {"World\\Native.dat", "b.bin"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot write no/such/folder/a.bin\n  reason: No such file or directory\n");
  EXPECT_FALSE(OutputExists("b.bin"));
  EXPECT_TRUE(Logged("cannot write no/such/folder/a.bin; reason: No such file or directory"));
}

TEST_F(ProvideMode, AWriteThatFailsAfterTheOpenIsNotReportedAsWritten) {
  // /dev/full opens but every write to it fails with "No space left on device". The test is
  // skipped where it is absent.
  if (platform::FileAttributes("/dev/full") == platform::kInvalidAttributes) GTEST_SKIP();
  const RunResult r = Provide({{"World\\Native.dat", "/dev/full"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot write /dev/full\n  reason: No space left on device\n");
  // No log line may report the entry as provided, whatever text follows the arrow.
  for (const std::string& line : Log()) EXPECT_EQ(line.find("provide: World\\Native.dat ->"), std::string::npos);
}

// Standard output, however it is named, gets the files in its own stream between the result
// lines: a file it was redirected to is not reopened from its start nor replaced under it.
TEST_F(ProvideMode, StandardOutputTakesTheFilesBetweenTheResultLines) {
  // The three cases cover standard output as a pipe, and as a file reached through /dev/stdout or
  // through the file's own name.
  struct Case {
    const char* why;
    bool redirected;  // standard output is a file of the working folder, not the test's pipe
    const char* out;
  };
  const Case cases[] = {
      {"a pipe", false, "/dev/stdout"},
      {"a file, by /dev/stdout", true, "/dev/stdout"},
      {"a file, by its own name", true, "stdout.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = dir_.Sub("work/stdout.txt");
    // O_TRUNC empties the shared stdout.txt before each case. In the pipe case no descriptor is
    // opened and the host writes to the test's pipe.
    const int fd = c.redirected ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    if (c.redirected) {
      ASSERT_GE(fd, 0);
    }
    // Both entries go to the same stream. The expected text has each file's bytes directly before
    // its OK line with no newline between. When the output is "stdout.txt", the same file being
    // standard output, both files and both lines still appear in order.
    const RunResult r = Provide({{"World\\Native.dat", c.out}, {"World\\Loose.txt", c.out}}, fd);
    if (fd >= 0) close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    // For the pipe case this is "native bytesOK 12 bytes -> /dev/stdout\nlooseOK 5 bytes ->
    // /dev/stdout\n".
    const std::string expected = std::string("native bytesOK 12 bytes -> ") + c.out + "\nlooseOK 5 bytes -> " + c.out + "\n";
    EXPECT_EQ(c.redirected ? ReadFileText(path) : r.out, expected);
  }
  // A stream that cannot take the bytes is a write failure like any other.
  if (platform::FileAttributes("/dev/full") == platform::kInvalidAttributes) GTEST_SKIP();
  // Standard output is /dev/full here. The error names the output as written, /dev/stdout, and the
  // run ends with status 2.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const RunResult r = Provide({{"World\\Native.dat", "/dev/stdout"}}, full);
  close(full);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cannot write /dev/stdout\n  reason: No space left on device\n");
}

// Both entries write provided.bin, so the second replaces the first and the file ends as "loose".
TEST_F(ProvideMode, EntriesWithoutOutWriteProvidedBinInTheWorkingFolder) {
  const RunResult r = Provide({{"World\\Native.dat", ""}, {"World\\Loose.txt", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK 12 bytes -> provided.bin\nOK 5 bytes -> provided.bin\n");
  EXPECT_EQ(Output("provided.bin"), "loose");
}

// Each ignored argument is named once, on standard error and in the log after the three
// start-up lines; the run is the one the known options ask for.
TEST_F(ProvideMode, IgnoredArgumentsAreNamedAndTheRunGoesOn) {
  RunOptions options;
  options.workDir = dir_.Sub("work");
  // This list covers an --out before any --provide, the misspelled --provid, its stray X, and
  // --client-pid with no value after it. Test::Run is called directly because Provide would add
  // --data and --out in its own order.
  options.args = {"--out",    "early.bin", "--provid", "X", "--data", dir_.Sub("client/Data"),
                  "--provide", "World\\Loose.txt", "--client-pid"};
  const RunResult r = test::Run(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK 5 bytes -> provided.bin\n");
  // One message per ignored argument, in the order the arguments appear.
  const std::vector<std::string> ignored = {
      "ignoring --out early.bin before any --provide", "ignoring unknown argument --provid",
      "ignoring unknown argument X", "ignoring option --client-pid without its value"};
  EXPECT_EQ(Lines(r.err), ignored);
  EXPECT_EQ(Output("provided.bin"), "loose");
  EXPECT_FALSE(OutputExists("early.bin"));
  const auto log = Log();
  // The three start-up lines come first in the log, so the ignored messages are checked from index
  // 3. The cast gives the iterator offset a signed type.
  ASSERT_GE(log.size(), 3 + ignored.size());
  EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.begin() + 3 + static_cast<long>(ignored.size())),
            ignored);
}

// A data folder that is not the client's Data folder: the client root itself, Data with the
// trailing separator shell completion adds, "." from inside Data. One line names the folder
// searched; the names then miss.
TEST_F(ProvideMode, ADataFolderWithoutGameDataIsNamed) {
  struct Case {
    const char* workDir;
    std::string data;
    std::string searched;
  };
  // Each case's "searched" is the folder the warning names. For the client root that is its
  // parent, the temporary folder. For "Data/" and for "." run inside Data, it is the Data folder
  // as an absolute path with no trailing separator.
  const Case cases[] = {
      {"work", dir_.Sub("client"), dir_.path()},
      {"work", dir_.Sub("client/Data/"), dir_.Sub("client/Data")},
      {"client/Data", ".", dir_.Sub("client/Data")},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.workDir = dir_.Sub(c.workDir);
    options.args = {"--data", c.data, "--provide", "World\\Loose.txt"};
    const RunResult r = test::Run(options);
    const std::string line =
        "no game data under " + c.searched + ": 0 archives, 0 loose roots; --data names the client's Data folder";
    // A data folder with no archives and no loose roots still runs the entries: each is a miss,
    // the status is 1, and the warning comes first on standard error.
    EXPECT_EQ(r.status, 1) << c.data;
    EXPECT_EQ(r.out, "") << c.data;
    EXPECT_EQ(r.err, line + "\nMISS World\\Loose.txt\n") << c.data;
    // The log goes into the folder given by --data. For "." that is the working folder, so its
    // path is built from workDir.
    const std::string logPath = (c.data == "." ? options.workDir : c.data) + "/QuorvantisHost.log";
    const auto log = LogMessages(ReadFileText(logPath));
    EXPECT_NE(std::find(log.begin(), log.end(), "WARN: " + line), log.end()) << c.data;
  }
}

// A bare relative data folder lies in the working folder, which is then the client root.
TEST_F(ProvideMode, ABareDataFolderFindsWhatADotSlashDataFolderFinds) {
  // Run from the client folder, "Data" and "./Data" must find the same files. The outputs go to
  // ../work so that Output reads them.
  for (const char* data : {"Data", "./Data"}) {
    RunOptions options;
    options.workDir = dir_.Sub("client");
    options.args = {"--data",    data,          "--provide", "World\\Native.dat", "--out",
                    "../work/a", "--provide",   "World\\Loose.txt", "--out",      "../work/b"};
    const RunResult r = test::Run(options);
    EXPECT_EQ(r.status, 0) << data << r.err;
    EXPECT_EQ(r.out, "OK 12 bytes -> ../work/a\nOK 5 bytes -> ../work/b\n") << data;
    EXPECT_EQ(Output("a"), "native bytes") << data;
    EXPECT_EQ(Output("b"), "loose") << data;
  }
}

}  // namespace
}  // namespace qvt::test
