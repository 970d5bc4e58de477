// A process started with its standard input closed gets descriptor 0 from its first open:
// every open of the platform layer must take it as the valid descriptor it is.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "platform/process_wait.h"
#include "platform/shared_memory.h"
#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

// Runs `open` in a child process whose descriptor 0 is free, so that the open's first
// descriptor is 0; the child's exit status is 0 when the open worked.
int InChildWithoutStandardInput(const std::function<bool()>& open) {
  // Flushing every stdio stream before the fork keeps buffered output from being written twice,
  // once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // With descriptor 0 closed, the next open gets the lowest free number, which is 0.
    close(0);
    // _exit skips atexit handlers and stdio flushing, so the child leaves the parent's test state
    // and copied buffers alone.
    _exit(open() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal maps to 128 plus the signal number (SIGSEGV, 11, gives 139), so a
  // crash never reads as success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DescriptorZero, EveryOpenTakesIt) {
  // Named after this process, also in the children.
  const std::string prefix = "Local\\qvt_fd0test_" + std::to_string(getpid()) + "_";
  const auto Name = [&](const char* tag) { return prefix + tag; };
  test::TempDir dir;
  const std::string file = dir.Write("file.bin", "0123456789");

  Event event;
  // Made before any fork, so each child opens an event that already exists and still holds the
  // parent's mapping of it.
  ASSERT_TRUE(OpenOrCreateEvent(Name("event"), event));
  SharedMemory section;
  const uint8_t bytes[] = {'Q', 'V'};
  ASSERT_TRUE(CreateSharedMemoryExclusive(Name("section"), 2, section, bytes));
  const uint32_t parent = static_cast<uint32_t>(getpid());

  struct Case {
    const char* what;
    std::function<bool()> open;
  };
  const Case cases[] = {
      {"OpenEvent",
       [&] {
         Event opened;
         // A set through the child's own handle shows up on the inherited `event`, which shows
         // that both name the same state.
         return OpenEvent(Name("event"), opened) && SetEvent(opened) &&
                WaitEvent(event, 0) == WaitResult::Signalled;
       }},
      {"OpenOrCreateEvent",
       [&] {
         Event made;
         return OpenOrCreateEvent(Name("child_event"), made) && SetEvent(made) &&
                WaitEvent(made, 0) == WaitResult::Signalled && UnlinkSharedName(Name("child_event"));
       }},
      {"OpenSharedMemory",
       [&] {
         SharedMemory view;
         // The section holds 2 bytes, from the two bytes passed to CreateSharedMemoryExclusive in
         // the parent.
         return OpenSharedMemory(Name("section"), view) && view.size == 2 && view.view[1] == 'V';
       }},
      {"OpenSharedMemoryReadOnly",
       [&] {
         SharedMemory view;
         return OpenSharedMemoryReadOnly(Name("section"), view) && view.size == 2 && view.view[0] == 'Q';
       }},
      {"OpenOrCreateSharedMemory",
       [&] {
         SharedMemory view;
         return OpenOrCreateSharedMemory(Name("section"), 2, view) && view.view[1] == 'V';
       }},
      {"CreateSharedMemoryExclusive",
       [&] {
         SharedMemory view;
         const bool made = CreateSharedMemoryExclusive(Name("child_section"), 4, view, bytes);
         UnlinkSharedName(Name("child_section"));
         // The section is 4 bytes but was given only 2, so view[3] must be zero.
         return made && view.view[1] == 'V' && view.view[3] == 0;
       }},
      {"FileReader::Open",
       [&] {
         FileReader reader;
         char tail[3] = {};
         // Open once only, also on descriptor 0.
         return reader.Open(file) && reader.Size() == 10 && reader.ReadAt(7, tail, 3) &&
                std::memcmp(tail, "789", 3) == 0 && !reader.Open(file) && errno == EINVAL;
       }},
      {"ReadWholeFile",
       [&] {
         std::vector<uint8_t> read;
         return ReadWholeFile(file, read) && read.size() == 10 && read[9] == '9';
       }},
      {"OpenRegularFile",
       [&] {
         uint64_t size = 0;
         std::FILE* opened = OpenRegularFile(file, size);
         const bool ok = opened != nullptr && size == 10 && std::fgetc(opened) == '0';
         if (opened != nullptr) std::fclose(opened);
         return ok;
       }},
      {"OpenProcessForWait",
       [&] {
         ProcessHandle process;
         // The parent stays alive, blocked in waitpid for this child, so a zero-length wait on it
         // must time out.
         return OpenProcessForWait(parent, process) && WaitProcessExit(process, 0) == WaitResult::TimedOut;
       }},
      {"ClaimSingleInstance",
       [&] {
         SingleInstance guard;
         const bool claimed = ClaimSingleInstance(Name("instance"), guard) == InstanceClaim::Acquired;
         // Unlinked by the child itself, so the name does not outlive the case.
         UnlinkSharedName(Name("instance"));
         return claimed;
       }},
  };
  // Each case gets its own child, so each one finds descriptor 0 free.
  for (const Case& c : cases) EXPECT_EQ(InChildWithoutStandardInput(c.open), 0) << c.what;

  CloseSharedMemory(section);
  // Unlinking after the close removes the name, so a later run starts without the object.
  UnlinkSharedName(Name("section"));
  CloseEvent(event);
  UnlinkSharedName(Name("event"));
}

}  // namespace
}  // namespace qvt::platform
