/*
 * Tests the host's command-line parsing and its start-up behaviour. The table tests feed argument
 * lists through ParseCommandLine and check every CommandLine field, including the ordered
 * "ignoring ..." messages. The start-up tests run the real executable, mostly in provide mode
 * against an empty temporary data folder. They then read the messages the host writes to
 * QuorvantisHost.log in its data folder, checking the cache limits, the console-opens decision,
 * the help and version texts, and where the log goes when no --data is given.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "platform/files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using Provides = std::vector<std::pair<std::string, std::string>>;

// The program name is put in front so the parser gets an argv shaped like a real process's, with
// the options starting at index 1.
CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "QuorvantisHost");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// Every ignored argument is named once; "--help", "-h" and "--version" count only as
// arguments of their own, never as another option's value.
TEST(CommandLine, Table) {
  using Ignored = std::vector<std::string>;
  // None means no text was asked for, so the host goes on to run normally.
  constexpr InfoRequest kRun = InfoRequest::None;
  struct Case {
    std::vector<const char*> args;
    std::optional<std::string> data;
    uint32_t pid;
    bool console;
    bool consoleOpens;
    Provides provides;
    InfoRequest info;
    Ignored ignored;
  };
  // Rows to trace: in the "--provide -h --out --version ..." row each flag-like word that follows
  // an option is taken as that option's value. That gives provides {-h, --version}, data "--help"
  // and a client pid of 0 from "-h". When both --help and --version appear, the first one given
  // decides the request. Option names match case-sensitively, so "--CONSOLE" is unknown.
  const Case cases[] = {
      {{}, std::nullopt, 0, false, false, {}, kRun, {}},
      {{"--data", "D:\\Client\\Data", "--data", "/c/Data"}, "/c/Data", 0, false, false, {}, kRun, {}},
      {{"--data"}, std::nullopt, 0, false, false, {}, kRun, {"ignoring option --data without its value"}},
      {{"--out", "a.bin", "--provide", "x"}, std::nullopt, 0, false, false, {{"x", "provided.bin"}}, kRun,
       {"ignoring --out a.bin before any --provide"}},
      {{"--out", "--console"}, std::nullopt, 0, true, false, {}, kRun, {"ignoring --out before any --provide"}},
      {{"--provide", "a", "--provide", "b"}, std::nullopt, 0, false, false,
       {{"a", "provided.bin"}, {"b", "provided.bin"}}, kRun, {}},
      {{"--provide", "a", "--out", "1", "--out", "2"}, std::nullopt, 0, false, false, {{"a", "2"}}, kRun, {}},
      {{"--provide"}, std::nullopt, 0, false, false, {}, kRun, {"ignoring option --provide without its value"}},
      {{"--CONSOLE", "--Data", "x", "-console", "--console-opens"}, std::nullopt, 0, false, true, {}, kRun,
       {"ignoring unknown argument --CONSOLE", "ignoring unknown argument --Data", "ignoring unknown argument x",
        "ignoring unknown argument -console"}},
      {{"--client-pid", "1234", "--console"}, std::nullopt, 1234, true, false, {}, kRun, {}},
      {{"--client-pid", "abc"}, std::nullopt, 0, false, false, {}, kRun, {}},
      {{"--client-pid"}, std::nullopt, 0, false, false, {}, kRun, {"ignoring option --client-pid without its value"}},
      {{"--provid", "X", "--provide", "a", "--out"}, std::nullopt, 0, false, false, {{"a", "provided.bin"}}, kRun,
       {"ignoring unknown argument --provid", "ignoring unknown argument X",
        "ignoring option --out without its value"}},
      {{"--out", "--help"}, std::nullopt, 0, false, false, {}, InfoRequest::Help,
       {"ignoring --out before any --provide"}},
      {{"--console", "-h", "--version"}, std::nullopt, 0, true, false, {}, InfoRequest::Help, {}},
      {{"--version", "--help"}, std::nullopt, 0, false, false, {}, InfoRequest::Version, {}},
      {{"--provide", "-h", "--out", "--version", "--data", "--help", "--client-pid", "-h"}, "--help", 0, false,
       false, {{"-h", "--version"}}, kRun, {}},
      {{"--HELP", "-help"}, std::nullopt, 0, false, false, {}, kRun,
       {"ignoring unknown argument --HELP", "ignoring unknown argument -help"}},
  };
  // The row index goes with each failure so that the failing case can be found in the table.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const CommandLine cl = Parse(c.args);
    EXPECT_EQ(cl.dataDir, c.data) << i;
    EXPECT_EQ(cl.clientPid, c.pid) << i;
    EXPECT_EQ(cl.console, c.console) << i;
    EXPECT_EQ(cl.consoleOpens, c.consoleOpens) << i;
    EXPECT_EQ(cl.provides, c.provides) << i;
    EXPECT_EQ(cl.info, c.info) << i;
    EXPECT_EQ(cl.ignored, c.ignored) << i;
  }
}

// Bake mode's options follow the same rules: whole arguments, the last value wins, an
// option without its value is named and ignored; a "--jobs" that is no number counts as 0.
// When no bake runs (no "--bake", or a "--provide" beside it), each bake option is named in
// its place.
TEST(CommandLine, BakeOptions) {
  struct Case {
    std::vector<const char*> args;
    std::optional<std::string> out;
    uint32_t jobs;
    std::optional<std::string> manifest;
    std::vector<std::string> ignored;
  };
  // An option that is ignored beside --provide or without --bake still keeps its value (jobs 8,
  // manifest m.tsv). Its message is placed where the option stands among the other messages, as
  // the "--x" and "--y" rows show.
  const Case cases[] = {
      {{"--bake", "a.mpq", "--jobs", "3", "--manifest", "m.tsv"}, "a.mpq", 3, "m.tsv", {}},
      {{"--bake", "a", "--bake", "b", "--jobs", "x"}, "b", 0, std::nullopt, {}},
      {{"--jobs", "8", "--bake"}, std::nullopt, 8, std::nullopt,
       {"ignoring --jobs 8 without --bake", "ignoring option --bake without its value"}},
      {{"--x", "--bake", "o.mpq", "--provide", "a", "--manifest", "m.tsv"}, "o.mpq", 0, "m.tsv",
       {"ignoring unknown argument --x", "ignoring --bake o.mpq beside --provide",
        "ignoring --manifest m.tsv beside --provide"}},
      {{"--Bake", "a", "--manifest"}, std::nullopt, 0, std::nullopt,
       {"ignoring unknown argument --Bake", "ignoring unknown argument a",
        "ignoring option --manifest without its value"}},
      {{"--manifest", "m.tsv", "--y", "--jobs", "2"}, std::nullopt, 2, "m.tsv",
       {"ignoring --manifest m.tsv without --bake", "ignoring unknown argument --y", "ignoring --jobs 2 without --bake"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const CommandLine cl = Parse(c.args);
    EXPECT_EQ(cl.bakeOut, c.out) << i;
    EXPECT_EQ(cl.jobs, c.jobs) << i;
    EXPECT_EQ(cl.manifest, c.manifest) << i;
    EXPECT_EQ(cl.ignored, c.ignored) << i;
  }
}

TEST(CommandLine, ClientPidReadsLikeA32BitStrtoul) {
  struct Case {
    const char* text;
    uint32_t pid;
  };
  // Leading spaces and '+' are accepted, and reading stops at the first non-digit. Values above
  // 4294967295 saturate there. A minus sign negates modulo 2^32, so "-1" gives 4294967295 and "-2"
  // gives 4294967294. Text with no digits at all gives 0.
  const Case cases[] = {{"42", 42},          {"  42x", 42},     {"+42", 42},
                        {"0", 0},            {"x42", 0},        {"", 0},
                        {"4294967295", 4294967295u},           {"4294967296", 4294967295u},
                        {"99999999999999999999", 4294967295u}, {"-1", 4294967295u},
                        {"-2", 4294967294u}};
  for (const auto& c : cases) EXPECT_EQ(ParseClientPid(c.text), c.pid) << c.text;
}

// The cut happens at the last '\\' or '/', so a trailing separator drops only itself. A name with
// no separator comes back unchanged.
TEST(CommandLine, FolderCut) {
  EXPECT_EQ(CutAtLastSeparator("D:\\Client\\Host"), "D:\\Client");
  EXPECT_EQ(CutAtLastSeparator("D:\\Client\\Host\\"), "D:\\Client\\Host");
  EXPECT_EQ(CutAtLastSeparator("/c/Data"), "/c");
  EXPECT_EQ(CutAtLastSeparator("."), ".");
  EXPECT_EQ(CutAtLastSeparator("Data"), "Data");
}

// A data folder named with no separator ("Data", "My Data", ".") has "." as its client root. ".."
// and "" come back as they are, and "/c/Data/" loses only its trailing separator.
TEST(CommandLine, ClientRootOfADataFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\Client\\Data", "D:\\Client"}, {"./Data", "."},   {"/c/Data/", "/c/Data"},
      {"Data", "."},                        {"My Data", "."}, {".", "."},
      {"..", ".."},                         {"", ""}};
  for (const auto& [dataDir, root] : cases) EXPECT_EQ(ClientRootOf(dataDir), root) << dataDir;
}

// Holds the exit status of one host run and the messages parsed from its log.
struct StartLines {
  int status = 0;
  std::vector<std::string> log;
};

// Asks for a name the empty data folder does not hold, so the host starts, writes its start-up
// lines and ends. The extra arguments let a test add flags such as --console-opens.
StartLines RunProvide(const test::TempDir& dir, std::map<std::string, std::string> env,
                      std::vector<std::string> extra = {}) {
  test::RunOptions options;
  options.args = {"--data", dir.Sub("Data"), "--provide", "none.txt"};
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  options.workDir = dir.path();
  options.env = std::move(env);
  const auto result = test::Run(options);
  // The log is read from the data folder rather than the working folder.
  return {result.status, test::LogMessages(test::ReadFileText(dir.Sub("Data/QuorvantisHost.log")))};
}

TEST(StartUp, ThreeLinesInTheLog) {
  test::TempDir dir;
  // A total of 10 MB is below the minimum and is raised to 32 MB, as the third line shows. The
  // entry limit is left unset and shows as 64 MB.
  const auto run = RunProvide(dir, {{"QVT_TRANSFORM_CACHE_MB", "10"}, {"QVT_HOST_PROFILE", "0"}});
  ASSERT_GE(run.log.size(), 3u);
  // rfind at position 0 returns 0 only when the message begins with the prefix; the build text
  // after it varies.
  EXPECT_EQ(run.log[0].rfind("QuorvantisHost starting (build ", 0), 0u) << run.log[0];
  EXPECT_EQ(run.log[1], "host-prof: enabled=0 interval_s=30 slow_ms=25 samples=5");
  EXPECT_EQ(run.log[2], "host: transform cache limit=32 MB entry=64 MB consoleOpenLog=0 serveNative=0");
}

// A run that ends at start-up; the sanitizers' own start takes a third of a second.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kAtOnce{4};
#else
// The time limit for a run that is expected to end during start-up.
constexpr std::chrono::seconds kAtOnce{1};
#endif

// Asked for a text, the host prints it and leaves at once: no log, no mount, no server.
TEST(StartUp, HelpAndVersionPrintTheirTextAndLeaveAtOnce) {
  // Matches the name, a three-part version, build details in parentheses and exactly one newline.
  const std::regex version(R"(QuorvantisHost \d+\.\d+\.\d+ \(\S+ [0-9.]+, \w+.* build\)\n)");
  // Each case holds --help, -h or --version. "--out --help" checks that --help is not taken as the
  // value of --out. In "--provid x", the unknown arguments do not keep the help text from being
  // shown.
  const std::vector<std::string> cases[] = {
      {"--help"}, {"--console", "-h", "--provid", "x"}, {"--out", "--help"}, {"--version"}};
  for (const auto& args : cases) {
    test::TempDir dir;
    test::RunOptions options;
    options.args = {"--data", dir.Sub("Data")};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.workDir = dir.path();
    options.timeout = kAtOnce;
    const auto result = test::Run(options);
    EXPECT_FALSE(result.timedOut) << args[0];
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.err, "") << args[0];
    if (args[0] == "--version") {
      EXPECT_TRUE(std::regex_match(result.out, version)) << result.out;
    } else {
      for (const char* shown : {"Usage:", "--provide NAME", "--bake OUT", "--jobs N", "--data FOLDER",
                                "Exit statuses:",
                                "QVT_TRANSFORM_CACHE_MB", "QuorvantisHost.log",
                                // paragraphs fill lines of up to 79 characters under their indent
                                "\n  Ended by a signal: 128 + its number, as a shell reports it. --help and\n"
                                "  --version: 0, or 1 when standard output cannot take the text.\n",
                                "\n      Serve-mode worker threads, at most one per channel. 0 chooses one fewer\n"
                                "      than the channels, at least 1.\n"}) {
        EXPECT_NE(result.out.find(shown), std::string::npos) << shown;
      }
      EXPECT_TRUE(result.out.starts_with(
          "QuorvantisHost answers a legacy game client's file requests, translating files\n"
          "in newer formats into the forms the client reads.\n"))
          << result.out;
    }
    // The data folder never comes into being, so no log was written and nothing was mounted.
    EXPECT_EQ(platform::FileAttributes(dir.Sub("Data")), platform::kInvalidAttributes) << args[0];
  }
  // A text that standard output cannot take is not reported as printed.
  if (platform::FileAttributes("/dev/full") == platform::kInvalidAttributes) GTEST_SKIP();
  for (const char* arg : {"--help", "--version"}) {
    // O_CLOEXEC keeps this descriptor from leaking into other children. The run is still handed it
    // as standard output, and it is closed once the run ends.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    test::RunOptions options;
    options.args = {arg};
    options.stdoutFd = full;
    options.timeout = kAtOnce;
    const auto result = test::Run(options);
    close(full);
    EXPECT_EQ(result.status, 1) << arg;
  }
}

// The transform cache's sizes are held to their ranges: 32 to 8,192 MB in all, 1 to 512 MB
// an entry.
TEST(StartUp, TransformCacheSizesAreHeldToTheirRanges) {
  struct Case {
    const char* total;
    const char* entry;
    const char* line;
  };
  // Each total is held to 32..8192 MB and each entry to 1..512 MB: 31 becomes 32, 0 becomes 1,
  // 8193 becomes 8192 and 513 becomes 512.
  const Case cases[] = {
      {"31", "0", "host: transform cache limit=32 MB entry=1 MB consoleOpenLog=0 serveNative=0"},
      {"32", "1", "host: transform cache limit=32 MB entry=1 MB consoleOpenLog=0 serveNative=0"},
      {"8193", "513", "host: transform cache limit=8192 MB entry=512 MB consoleOpenLog=0 serveNative=0"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto run =
        RunProvide(dir, {{"QVT_TRANSFORM_CACHE_MB", c.total}, {"QVT_TRANSFORM_CACHE_ENTRY_MB", c.entry}});
    ASSERT_GE(run.log.size(), 3u);
    EXPECT_EQ(run.log[2], c.line);
  }
}

// Without --data the executable's own folder is the data folder, wherever it is started.
TEST(StartUp, WithoutADataOptionTheExecutablesFolderHoldsTheLog) {
  // The executable is copied into Client/Data and started from Work with no --data. The log must
  // then appear beside the copy and never in the working folder.
  test::TempDir dir;
  std::filesystem::create_directories(dir.Sub("Work"));
  std::filesystem::create_directories(dir.Sub("Client/Data"));
  const std::string exe = dir.Sub("Client/Data/QuorvantisHost");
  // QVT_HOST_EXE is the path of the built host, supplied at build time.
  std::filesystem::copy_file(QVT_HOST_EXE, exe);
  test::RunOptions options;
  options.program = exe;
  options.args = {"--provide", "none.txt"};
  options.workDir = dir.Sub("Work");
  test::Run(options);
  const auto log = test::LogMessages(test::ReadFileText(dir.Sub("Client/Data/QuorvantisHost.log")));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("QuorvantisHost starting (build ", 0), 0u) << log[0];
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("Work/QuorvantisHost.log")));
}

// consoleOpenLog is turned on by QVT_HOST_CONSOLE_OPENS=1, by --console-opens, or by a
// QuorvantisConsoleOpens.flag at the client root, whether that flag is a file or a folder.
// serveNative is turned on here by the value "yes". The temporary folder is the client root
// because RunProvide points --data at its Data subfolder.
TEST(StartUp, ConsoleOpensDecision) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    const char* marker;  // created below the client root: "file", "folder" or null
    const char* expected;
  };
  const Case cases[] = {
      {{}, {}, nullptr, "consoleOpenLog=0 serveNative=0"},
      {{{"QVT_HOST_CONSOLE_OPENS", "1"}}, {}, nullptr, "consoleOpenLog=1 serveNative=0"},
      {{}, {"--console-opens"}, nullptr, "consoleOpenLog=1 serveNative=0"},
      {{}, {}, "file", "consoleOpenLog=1 serveNative=0"},
      {{}, {}, "folder", "consoleOpenLog=1 serveNative=0"},
      {{{"QVT_HOST_SERVE_NATIVE", "yes"}}, {}, nullptr, "consoleOpenLog=0 serveNative=1"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.marker != nullptr) {
      if (std::string(c.marker) == "file") {
        dir.Write("QuorvantisConsoleOpens.flag", "");
      } else {
        // Writing a file inside the flag's path makes the flag a folder rather than a file.
        dir.Write("QuorvantisConsoleOpens.flag/inner", "");
      }
    }
    const auto run = RunProvide(dir, c.env, c.extra);
    ASSERT_GE(run.log.size(), 3u);
    // Only the tail of the third line is compared, since the cache limits in front of it are not
    // what this test checks.
    EXPECT_NE(run.log[2].find(c.expected), std::string::npos) << run.log[2];
  }
}

}  // namespace
}  // namespace qvt::host
