#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::config {
namespace {

TEST(ConfigText, LineRules) {
  const auto entries = ParseConfigText(
      "# QVT_HOST_PROFILE = 0\n"
      "  ; QVT_HOST_WORKERS = 9\n"
      "QVT_HOST_WORKERS = 4 # four workers\n"
      "QVT_HOST_WORKERS = 7\n"
      "QVT_HOST_SERVE_NATIVE=0 ; remark\n"
      "QVT_LOG_FLUSH =\n"
      "QVT_LOG_FLUSH = 1\n"
      "= orphan\n"
      "no equals sign here\n"
      "  INNER KEY\t= a=b;c#d  \r\n"
      "\tTABBED\t=\tvalue\t\t\r\n");
  EXPECT_EQ(entries.count("# QVT_HOST_PROFILE"), 0u);
  EXPECT_EQ(entries.at("QVT_HOST_WORKERS"), "4 # four workers");
  EXPECT_EQ(entries.at("QVT_HOST_SERVE_NATIVE"), "0 ; remark");
  EXPECT_EQ(entries.at("QVT_LOG_FLUSH"), "");  // first line wins, even empty
  EXPECT_EQ(entries.at("INNER KEY"), "a=b;c#d");
  EXPECT_EQ(entries.at("TABBED"), "value");
  EXPECT_EQ(entries.size(), 5u);
}

TEST(ConfigText, LongLinesAreReadInPieces) {
  // A line of more than 511 characters is taken in several reads; the second piece is a
  // line of its own and can hold a key.
  std::string text = "A=" + std::string(509, 'x') + "B=2\n";
  const auto entries = ParseConfigText(text);
  EXPECT_EQ(entries.at("A"), std::string(509, 'x'));
  EXPECT_EQ(entries.at("B"), "2");
}

TEST(ConfigNumbers, StrtoullRules) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"12", true, 12},         {"  12abc", true, 12},  {"+7", true, 7},
      {"-1", true, UINT64_MAX}, {"abc", false, 0},      {"", false, 0},
      {"99999999999999999999999", true, UINT64_MAX},    {"- 1", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(ParseUnsigned(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Look-ups against the environment of this process; the file is absent in the test's
// working folder, so only the environment answers.
TEST(ConfigLookup, EnvironmentValues) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case bools[] = {{"0", false},     {"no", false},   {"No", false}, {"false", false},
                        {"False", false}, {"N", false},    {"1", true},   {"yes", true},
                        {"on", true},     {"true", true},  {"off", true}, {" 0", true},
                        {"123456789012345", true}};
  for (const auto& c : bools) {
    setenv("QVT_TEST_BOOL", c.value, 1);
    EXPECT_EQ(Env("QVT_TEST_BOOL", !c.expected), c.expected) << c.value;
  }
  setenv("QVT_TEST_BOOL", "0123456789012345", 1);  // 16 characters: unset
  EXPECT_TRUE(Env("QVT_TEST_BOOL", true));
  setenv("QVT_TEST_BOOL", "", 1);
  EXPECT_TRUE(Env("QVT_TEST_BOOL", true));
  unsetenv("QVT_TEST_BOOL");
  EXPECT_TRUE(Env("QVT_TEST_BOOL", true));
  EXPECT_FALSE(Env(nullptr, false));

  struct Number {
    const char* value;
    uint32_t expected;
  };
  const Number numbers[] = {{"2", 5},    {"9999", 600}, {"letters", 30}, {"12letters", 12},
                            {"-1", 600}, {"99999999999999999999999999", 600},
                            {"4294967301", 600}};
  for (const auto& n : numbers) {
    setenv("QVT_TEST_NUMBER", n.value, 1);
    EXPECT_EQ(U32("QVT_TEST_NUMBER", 30, 5, 600), n.expected) << n.value;
  }
  setenv("QVT_TEST_NUMBER", "1234567890123456789012345678901", 1);  // 31 characters fit
  EXPECT_EQ(U64("QVT_TEST_NUMBER", 1, 0, UINT64_MAX), UINT64_MAX);
  setenv("QVT_TEST_NUMBER", "12345678901234567890123456789012", 1);  // 32 do not
  EXPECT_EQ(U64("QVT_TEST_NUMBER", 1, 0, UINT64_MAX), 1u);
  unsetenv("QVT_TEST_NUMBER");

  char buffer[4];
  setenv("QVT_TEST_RAW", "abc", 1);
  ASSERT_TRUE(Raw("QVT_TEST_RAW", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "abc");
  setenv("QVT_TEST_RAW", "abcd", 1);
  EXPECT_FALSE(Raw("QVT_TEST_RAW", buffer, sizeof buffer));
  unsetenv("QVT_TEST_RAW");

  EXPECT_TRUE(Truthy("yes", false));
  EXPECT_FALSE(Truthy("no", true));
  EXPECT_TRUE(Truthy("", true));
  EXPECT_FALSE(Truthy(nullptr, false));

  setenv("QVT_TEST_MB", "2", 1);
  EXPECT_EQ(BytesMbKb("QVT_TEST_MB", "QVT_TEST_KB", 7, 1024, 4096), 2u * 1048576u);
  setenv("QVT_TEST_MB", "5", 1);  // 5,120 KiB is out of bounds: the KiB key is asked
  setenv("QVT_TEST_KB", "2000", 1);
  EXPECT_EQ(BytesMbKb("QVT_TEST_MB", "QVT_TEST_KB", 7, 1024, 4096), 2000u * 1024u);
  setenv("QVT_TEST_KB", "5000", 1);
  EXPECT_EQ(BytesMbKb("QVT_TEST_MB", "QVT_TEST_KB", 7, 1024, 4096), 7u);
  // Both bounds are inside the range, for either key.
  for (const auto& [kb, bytes] : {std::pair{"1024", 1024u * 1024u}, {"4096", 4096u * 1024u}, {"1023", 7u}}) {
    setenv("QVT_TEST_KB", kb, 1);
    EXPECT_EQ(BytesMbKb("QVT_TEST_MB", "QVT_TEST_KB", 7, 1024, 4096), bytes) << kb;
  }
  setenv("QVT_TEST_MB", "4", 1);
  EXPECT_EQ(BytesMbKb("QVT_TEST_MB", "QVT_TEST_KB", 7, 1024, 4096), 4u * 1048576u);
  unsetenv("QVT_TEST_MB");
  unsetenv("QVT_TEST_KB");

  test::TempDir dir;
  const std::string marker = dir.Write("marker.flag", "");
  EXPECT_TRUE(Flag("QVT_TEST_FLAG", nullptr));
  EXPECT_FALSE(Flag("QVT_TEST_FLAG", marker.c_str()));
  setenv("QVT_TEST_FLAG", "yes", 1);
  EXPECT_FALSE(Flag("QVT_TEST_FLAG", marker.c_str()));  // "on" does not override a marker
  setenv("QVT_TEST_FLAG", "no", 1);
  EXPECT_FALSE(Flag("QVT_TEST_FLAG", nullptr));
  unsetenv("QVT_TEST_FLAG");
}

// Runs the host once with "up/work" below `dir` as its working folder and returns its log.
std::string LogOfARun(const test::TempDir& dir, const std::map<std::string, std::string>& env) {
  dir.Write("up/work/.keep", "");
  const std::string data = dir.Sub("up/work/Data");
  test::RunOptions options;
  options.args = {"--data", data, "--provide", "x"};
  options.workDir = dir.Sub("up/work");
  options.env = env;
  EXPECT_FALSE(test::Run(options).timedOut);
  return test::ReadFileText(data + "/QuorvantisHost.log");
}

// The file is read once, from the working folder or else one folder up; the environment
// wins over it, and an over-long environment value falls through to the file.
TEST(ConfigFile, LocationAndPrecedenceThroughTheHost) {
  test::TempDir dir;
  dir.Write("up/Quorvantis.cfg", "QVT_TRANSFORM_CACHE_MB = 100\nQVT_TRANSFORM_CACHE_ENTRY_MB=3\n");
  std::string log = LogOfARun(dir, {{"QVT_TRANSFORM_CACHE_ENTRY_MB",
                                     "12345678901234567890123456789012"}});  // too long
  EXPECT_NE(log.find("host: transform cache limit=100 MB entry=3 MB"), std::string::npos) << log;

  // A file in the working folder hides the one above; the environment beats both.
  dir.Write("up/work/Quorvantis.cfg", "QVT_TRANSFORM_CACHE_MB=10\n");
  log = LogOfARun(dir, {{"QVT_TRANSFORM_CACHE_ENTRY_MB", "600"}});
  EXPECT_NE(log.find("host: transform cache limit=32 MB entry=512 MB"), std::string::npos) << log;
}

// Only a regular file is read: a pipe of that name would hold the first setting read until
// a writer came, and a folder holds no settings; either way the file one folder up is read.
TEST(ConfigFile, NoRegularFileInTheWorkingFolderLeavesTheOneAbove) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "folder");
    test::TempDir dir;
    dir.Write("up/Quorvantis.cfg", "QVT_TRANSFORM_CACHE_MB = 100\n");
    dir.Write("up/work/.keep", "");
    const std::string here = dir.Sub("up/work/Quorvantis.cfg");
    ASSERT_EQ(pipe ? mkfifo(here.c_str(), 0600) : mkdir(here.c_str(), 0700), 0);
    const std::string log = LogOfARun(dir, {});
    EXPECT_NE(log.find("host: transform cache limit=100 MB"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qvt::config
