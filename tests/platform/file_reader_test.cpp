#include "platform/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FileReader, ReadIntoCutsTheBufferToWhatTheFileStillHas) {
  test::TempDir dir;
  const std::string path = dir.Write("Data/Test.bin", "0123456789");
  FileReader file;
  ASSERT_TRUE(file.Open(path));
  ASSERT_EQ(file.Size(), 10u);
  std::vector<uint8_t> bytes = Bytes("stale");
  EXPECT_TRUE(file.ReadInto(3, 4, bytes));
  EXPECT_EQ(test::AsText(bytes), "3456");
  EXPECT_TRUE(file.ReadInto(10, 0, bytes));
  EXPECT_TRUE(bytes.empty());

  // The file shrinks after the open: the size taken then no longer holds, and what is there
  // is what the caller gets.
  std::filesystem::resize_file(path, 6);
  errno = 0;
  EXPECT_FALSE(file.ReadInto(0, static_cast<size_t>(file.Size()), bytes));
  EXPECT_EQ(LastErrorCode(), static_cast<uint32_t>(ENODATA));
  EXPECT_EQ(test::AsText(bytes), "012345");
  EXPECT_FALSE(file.ReadInto(8, 2, bytes));
  EXPECT_TRUE(bytes.empty());

  EXPECT_FALSE(FileReader().ReadInto(0, 1, bytes));
  EXPECT_EQ(LastErrorCode(), static_cast<uint32_t>(EINVAL));
  EXPECT_TRUE(bytes.empty());
}

// errno still holding EINTR from an earlier call is no interrupted read: the read goes on.
// Runs in a child process that an alarm ends should the read never finish.
TEST(FileReader, AStaleInterruptedErrorDoesNotStallARead) {
  test::TempDir dir;
  const std::string path = dir.Write("Data/Test.bin", "0123456789");
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    FileReader file;
    char bytes[10] = {};
    errno = EINTR;
    const bool read = file.Open(path) && file.ReadAt(0, bytes, 10);
    std::vector<uint8_t> whole;
    errno = EINTR;
    const bool wholeRead = ReadWholeFile(path, whole);
    _exit(read && std::memcmp(bytes, "0123456789", 10) == 0 && wholeRead && whole.size() == 10 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReadWholeFile, ReadsRegularFilesAndLeavesTheBytesAloneOtherwise) {
  test::TempDir dir;
  dir.Write("Data/Test.bin", "0123456789");
  dir.Write("Data/Empty.bin", "");
  ASSERT_EQ(mkfifo(dir.Sub("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool read;
    std::string bytes;
  } const cases[] = {
      {dir.Sub("Data/Test.bin"), true, "0123456789"},
      {dir.path() + "\\Data\\Test.bin", true, "0123456789"},
      {dir.Sub("Data/Empty.bin"), true, ""},
      {dir.Sub("Data/Missing.bin"), false, "kept"},
      {dir.Sub("Data"), false, "kept"},
      {dir.Sub("pipe"), false, "kept"},  // refused at once, not waited on for a writer
      {"/dev/zero", false, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> bytes = Bytes("kept");
    EXPECT_EQ(ReadWholeFile(c.path, bytes), c.read);
    EXPECT_EQ(test::AsText(bytes), c.bytes);
  }
}

}  // namespace
}  // namespace qvt::platform
