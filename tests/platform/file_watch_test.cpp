#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

// Creates (or opens) a file, writes `bytes` at its end when there are any, and closes it.
void AppendTo(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

// Everything that happened before a wait comes out of one read of the queue: each event in
// its order, with its folder, its entry (none for the folder itself) and whether only the
// entry's content changed. The entries' names have different lengths, so each event takes
// its own space in the read.
TEST(FolderWatch, ABatchOfEventsComesOutInOrder) {
  test::TempDir dir;
  dir.Write("Loose/Old.txt", "a");
  dir.Write("Loose/Gone.txt", "b");
  dir.Write("Loose/Kept.txt", "c");
  std::filesystem::create_directories(dir.Sub("Other"));
  FolderWatch watch;
  ASSERT_TRUE(watch.Valid());
  const int loose = watch.Add(dir.Sub("Loose"));
  const int other = watch.Add(dir.Sub("Other"));
  ASSERT_GE(loose, 0);
  ASSERT_GE(other, 0);
  ASSERT_NE(loose, other);

  const std::string longName = std::string(100, 'n') + ".blp";
  ASSERT_EQ(mkdir(dir.Sub("Loose/Sub").c_str(), 0700), 0);
  ASSERT_EQ(std::rename(dir.Sub("Loose/Old.txt").c_str(), dir.Sub("Loose/New.txt").c_str()), 0);
  ASSERT_EQ(unlink(dir.Sub("Loose/Gone.txt").c_str()), 0);
  AppendTo(dir.Sub("Loose/Kept.txt"), "more");
  ASSERT_EQ(chmod(dir.Sub("Loose/Kept.txt").c_str(), 0400), 0);
  AppendTo(dir.Sub("Loose/" + longName), "");
  ASSERT_EQ(rmdir(dir.Sub("Other").c_str()), 0);

  std::vector<FolderChange> changes;
  ASSERT_TRUE(watch.Wait(10000, changes));
  std::vector<std::string> seen;
  for (const FolderChange& change : changes) {
    const char* folder = change.watch == loose ? "Loose" : change.watch == other ? "Other" : "?";
    seen.push_back(std::string(folder) + " '" + change.name + "'" + (change.written ? " written" : "") +
                   (change.lost ? " lost" : ""));
  }
  const std::vector<std::string> expected = {
      "Loose 'Sub'",                                 // made
      "Loose 'Old.txt'",                             // renamed away
      "Loose 'New.txt'",                             // renamed to
      "Loose 'Gone.txt'",                            // removed
      "Loose 'Kept.txt' written",                    // written
      "Loose 'Kept.txt' written",                    // closed after writing
      "Loose 'Kept.txt'",                            // made read-only
      "Loose '" + longName + "'",                    // made
      "Loose '" + longName + "' written",            // closed after writing
      "Other ''",                                    // the folder itself removed
  };
  EXPECT_EQ(seen, expected);
}

// Without a queue (the process may open no more descriptors) nothing is watched: Add gives
// -1, Wait false. Runs in a child process, which lowers its own limit.
TEST(FolderWatch, WithoutAQueueNothingIsWatched) {
  test::TempDir dir;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(2);
    FolderWatch watch;
    std::vector<FolderChange> changes;
    const bool ok = !watch.Valid() && watch.Add(dir.path()) == -1 && !watch.Wait(0, changes) && changes.empty();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qvt::platform
