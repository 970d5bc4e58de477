#include "platform/shared_append_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/threads.h"
#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

void Append(SharedAppendFile& file, const std::string& text) {
  ASSERT_TRUE(AppendToSharedFile(file, text.data(), text.size()));
}

// Only an opener that finds no other holder empties the file; every other one joins it and
// holds it in turn, so the file stays whole while any of them still writes.
TEST(SharedAppendFile, OnlyAnOpenerThatFindsNoHolderEmptiesTheFile) {
  test::TempDir dir;
  const std::string path = dir.Write("shared.log", "an earlier run\n");
  SharedAppendFile first;
  SharedAppendFile second;
  SharedAppendFile third;
  ASSERT_EQ(OpenSharedAppendFile(path, first), AppendOpen::Emptied);
  Append(first, "first\n");
  ASSERT_EQ(OpenSharedAppendFile(path, second), AppendOpen::Joined);
  Append(second, "second\n");
  CloseSharedAppendFile(first);
  // The second still holds it.
  EXPECT_EQ(OpenSharedAppendFile(path, third), AppendOpen::Joined);
  Append(third, "third\n");
  EXPECT_EQ(test::ReadFileText(path), "first\nsecond\nthird\n");
  CloseSharedAppendFile(second);
  CloseSharedAppendFile(third);
  EXPECT_EQ(OpenSharedAppendFile(path, first), AppendOpen::Emptied);
  EXPECT_EQ(test::ReadFileText(path), "");
  CloseSharedAppendFile(first);
}

// An opener that finds another one emptying the file (holding it exclusively for the cut)
// waits for it and then joins it.
TEST(SharedAppendFile, AnOpenerWaitsForAnotherThatIsEmptyingTheFile) {
  test::TempDir dir;
  const std::string path = dir.Write("shared.log", "");
  const int emptier = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(emptier, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(emptier, F_OFD_SETLK, &lock), 0);
  std::thread done([&] {
    SleepMilliseconds(50);
    lock.l_type = F_RDLCK;  // emptied: it holds the file as every writer does
    fcntl(emptier, F_OFD_SETLK, &lock);
  });
  SharedAppendFile file;
  EXPECT_EQ(OpenSharedAppendFile(path, file), AppendOpen::Joined);
  done.join();
  CloseSharedAppendFile(file);
  close(emptier);
}

}  // namespace
}  // namespace qvt::platform
