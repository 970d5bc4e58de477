/*
 * Tests the logger: FormatLine's layout and truncation, ParseLevel, and the buffered file writer
 * with its flush rules. It also covers Open's folder creation, truncation and shared appending,
 * control-byte masking, whole lines written from many threads, and the host's reading of
 * QVT_LOG_LEVEL. The fixture fixes the clock so every line starts "[09:05:03]", sets the Info
 * level, and closes the log after each test so the next Open is not ignored.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/shared_append_file.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::log {
namespace {

// A fixed time makes every expected line exact.
platform::LocalTime NineOhFive() { return {9, 5, 3}; }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Info lets Printf lines through, since they are information lines.
    SetMinLevel(Level::Info);
    SetTimeSource(&NineOhFive);
  }
  void TearDown() override {
    // While a file is open a later Open is ignored, as OpenRules shows, so each test must close
    // the log.
    Close();
    SetTimeSource(nullptr);
  }
  test::TempDir dir_;
};

TEST(LogFormat, LinesAndPrefixes) {
  char line[1152];
  // Hours, minutes and seconds are zero-padded to two digits.
  const int n = FormatLine(line, sizeof line, {9, 5, 3}, Level::Info, "host: hello");
  EXPECT_EQ(std::string(line, n), "[09:05:03] host: hello\n");
  struct Case {
    Level level;
    const char* expected;
  };
  // Trace, Debug, Warn and Error get an uppercase prefix; Off and an out-of-range level get none,
  // like Info.
  const Case cases[] = {{Level::Trace, "[23:59:09] TRACE: m\n"}, {Level::Debug, "[23:59:09] DEBUG: m\n"},
                        {Level::Warn, "[23:59:09] WARN: m\n"},   {Level::Error, "[23:59:09] ERROR: m\n"},
                        {Level::Off, "[23:59:09] m\n"},          {static_cast<Level>(9), "[23:59:09] m\n"}};
  for (const auto& c : cases) {
    const int len = FormatLine(line, sizeof line, {23, 59, 9}, c.level, "m");
    EXPECT_EQ(std::string(line, len), c.expected);
  }
  const std::string longMessage(2000, 'a');
  const int len = FormatLine(line, sizeof line, {0, 0, 0}, Level::Error, longMessage.c_str());
  // The message is cut to 1,023 characters; the newline is still added.
  EXPECT_EQ(std::string(line, len), "[00:00:00] ERROR: " + std::string(1023, 'a') + "\n");
}

TEST(LogLevel, FirstCharacterDecides) {
  struct Case {
    const char* text;
    Level level;
  };
  // 'v', '6' and the empty string all fall to Info, while the digits '0' and '5' map to Trace and
  // Off.
  const Case cases[] = {{"info", Level::Info},  {"verbose", Level::Info}, {"w", Level::Warn},
                        {"WARNING", Level::Warn}, {"e", Level::Error},    {"off", Level::Off},
                        {"5", Level::Off},      {"0", Level::Trace},      {"t", Level::Trace},
                        {"Trace", Level::Trace}, {"debug", Level::Debug}, {"6", Level::Info},
                        {"", Level::Info}};
  for (const auto& c : cases) EXPECT_EQ(ParseLevel(c.text), c.level) << c.text;
}

TEST_F(LogTest, FlushPolicyOnDisk) {
  const std::string path = dir_.Sub("QuorvantisHost.log");
  // Lines written before Open go nowhere; they are not held for the file.
  core::log::Printf("before open");  // reaches no file
  Open(path.c_str());
  for (int i = 0; i < 63; ++i) core::log::Printf("line %d", i);
  EXPECT_EQ(test::ReadFileText(path), "");  // 63 information lines stay buffered
  // The 64th information line flushes all 64 at once.
  core::log::Printf("line 63");
  const std::string after64 = test::ReadFileText(path);
  EXPECT_EQ(test::Lines(after64).size(), 64u);
  EXPECT_EQ(after64.find("before open"), std::string::npos);
  core::log::Printf("buffered");
  // Writing a warning also flushes the line still buffered ahead of it.
  core::log::Warnf("careful %d", 1);  // a warning flushes at once, with what was pending
  const auto lines = test::Lines(test::ReadFileText(path));
  ASSERT_EQ(lines.size(), 66u);
  EXPECT_EQ(lines[64], "[09:05:03] buffered");
  EXPECT_EQ(lines[65], "[09:05:03] WARN: careful 1");
}

// Lines of 1,035 bytes: 63 of them (65,205 bytes) fit the 65,536-byte buffer; the 64th would
// pass it, so the 63 go out first and the 64th waits.
TEST_F(LogTest, AFullBufferGoesOutBeforeTheLineThatWouldPassIt) {
  const std::string path = dir_.Sub("full.log");
  Open(path.c_str());
  const std::string message(1023, 'm');
  // Each line is 11 prefix bytes, 1,023 message bytes and a newline, 1,035 bytes in all.
  for (int i = 0; i < 64; ++i) core::log::Printf("%s", message.c_str());
  EXPECT_EQ(test::Lines(test::ReadFileText(path)).size(), 63u);
  // Flush writes the line that was held back.
  Flush();
  const auto lines = test::Lines(test::ReadFileText(path));
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines[63], "[09:05:03] " + message);
}

// A bare file name opens in the working folder; no folder is made for it.
TEST_F(LogTest, ABareFileNameOpensInTheWorkingFolder) {
  const std::string before = std::filesystem::current_path().string();
  // The working folder is changed so the bare name resolves inside the temporary folder; it is
  // restored before the checks.
  std::filesystem::current_path(dir_.path());
  Open("bare.log");
  core::log::Warnf("here");
  Close();
  std::filesystem::current_path(before);
  EXPECT_EQ(test::ReadFileText(dir_.Sub("bare.log")), "[09:05:03] WARN: here\n");
}

TEST_F(LogTest, ControlBytesCannotForgeLines) {
  const std::string path = dir_.Sub("masked.log");
  Open(path.c_str());
  // The newline and the escape byte each become '?', so the injected text stays inside one line.
  core::log::Warnf("host: '%s'", "x\n[12:00:00] host: forged\x1b[2J");
  EXPECT_EQ(test::ReadFileText(path), "[09:05:03] WARN: host: 'x?[12:00:00] host: forged?[2J'\n");
}

TEST_F(LogTest, OpenRules) {
  // The parent folder is created; a path two missing folders deep opens nothing.
  const std::string deep = dir_.Sub("a/b/log.txt");
  // Only one missing parent is created, so "a/b" fails, and nothing is left under "a".
  Open(deep.c_str());
  core::log::Warnf("lost");
  Close();
  EXPECT_EQ(platform::FileAttributes(dir_.Sub("a")), platform::kInvalidAttributes);

  const std::string first = dir_.Sub("made/first.log");
  const std::string second = dir_.Sub("second.log");
  Open(first.c_str());
  Open(second.c_str());  // ignored while a file is open
  core::log::Warnf("to the first");
  EXPECT_NE(test::ReadFileText(first).find("to the first"), std::string::npos);
  EXPECT_TRUE(test::ReadFileText(second).empty());
  Close();

  // A new Open truncates what an earlier run left.
  Open(first.c_str());
  core::log::Warnf("fresh");
  EXPECT_EQ(test::ReadFileText(first), "[09:05:03] WARN: fresh\n");
}

// The missing folder of a log path of up to 259 characters is created; a longer path is
// opened as it stands, which fails while its folder is missing.
TEST_F(LogTest, TheFolderIsCreatedForPathsOfAtMost259Characters) {
  for (const size_t length : {259u, 260u}) {
    SCOPED_TRACE(length);
    const std::string folder = dir_.Sub("at" + std::to_string(length));
    // The file name takes whatever length remains after the folder and the slash.
    const size_t nameLength = length - folder.size() - 1;
    ASSERT_GT(nameLength, 0u);
    ASSERT_LE(nameLength, 255u);  // the longest name of one folder entry
    const std::string path = folder + "/" + std::string(nameLength, 'n');
    ASSERT_EQ(path.size(), length);
    Open(path.c_str());
    core::log::Warnf("kept");
    Close();
    EXPECT_EQ(test::ReadFileText(path), length == 259 ? "[09:05:03] WARN: kept\n" : "");
    EXPECT_EQ(platform::FileAttributes(folder) != platform::kInvalidAttributes, length == 259);
  }
}

// Another holder of the file (another host writing it) keeps its lines, and both write
// whole lines after them; once nobody holds the file, the next open empties it.
TEST_F(LogTest, AnotherHoldersLogIsAppendedToNotEmptied) {
  const std::string path = dir_.Write("QuorvantisHost.log", "[00:00:00] running host\n");
  platform::SharedAppendFile other;
  // The other holder opens first while nobody else holds the file, so the old line is emptied and
  // then written once again.
  ASSERT_EQ(platform::OpenSharedAppendFile(path, other), platform::AppendOpen::Emptied);
  const std::string running = "[00:00:00] running host\n";
  ASSERT_TRUE(platform::AppendToSharedFile(other, running.data(), running.size()));
  // Because another holder has the file, this Open appends instead of truncating.
  Open(path.c_str());
  core::log::Warnf("second host starting");
  ASSERT_TRUE(platform::AppendToSharedFile(other, running.data(), running.size()));
  core::log::Warnf("second host serving");
  // Warnings flush at once, so the two writers' lines interleave in call order.
  EXPECT_EQ(test::ReadFileText(path),
            "[00:00:00] running host\n[09:05:03] WARN: second host starting\n"
            "[00:00:00] running host\n[09:05:03] WARN: second host serving\n");
  Close();
  platform::CloseSharedAppendFile(other);

  // With both holders closed, the next Open truncates the file.
  Open(path.c_str());
  core::log::Warnf("alone");
  EXPECT_EQ(test::ReadFileText(path), "[09:05:03] WARN: alone\n");
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
  const std::string path = dir_.Sub("threads.log");
  Open(path.c_str());
  std::vector<std::thread> threads;
  // Eight threads write 500 lines each, 4,000 lines in all.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < 500; ++i) core::log::Printf("t%d %s", t, body.c_str());
    });
  }
  for (auto& th : threads) th.join();
  Close();
  const auto lines = test::Lines(test::ReadFileText(path));
  ASSERT_EQ(lines.size(), 4000u);
  for (const auto& line : lines) {
    // An 11-byte time prefix, then "t", the digit and a space, then the 200-character body.
    ASSERT_EQ(line.size(), 11u + 3u + 200u) << line;
    const char c = line.back();
    EXPECT_EQ(line.substr(14), std::string(200, c));
    // Index 12 is the thread digit; it must match the letter that fills the body.
    EXPECT_EQ(line[12], static_cast<char>('0' + (c - 'a')));
  }
}

TEST(LogSettings, LevelFromEnvironmentThroughTheHost) {
  test::TempDir dir;
  struct Case {
    const char* level;
    bool startLine;
  };
  // The start line is written at a level that Info shows and that Warn and Off hide.
  const Case cases[] = {{"w", false}, {"info", true}, {"0123456789abcdefg", true}, {"off", false}};
  for (const auto& c : cases) {
    test::RunOptions options;
    options.args = {"--data", dir.Sub("Data"), "--provide", "x"};
    options.workDir = dir.path();
    options.env["QVT_LOG_LEVEL"] = c.level;
    test::Run(options);
    const std::string log = test::ReadFileText(dir.Sub("Data/QuorvantisHost.log"));
    EXPECT_EQ(log.find("QuorvantisHost starting") != std::string::npos, c.startLine) << c.level;
  }
}

}  // namespace
}  // namespace qvt::log
