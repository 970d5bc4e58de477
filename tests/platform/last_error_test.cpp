/*
 * Checks that failing platform calls leave the errno value their headers name, read back through
 * LastErrorCode. Each case pairs a label, a call wrapped to return true when it failed, and the
 * expected code. The cases run in order and share objects: the failed BeginReplace leaves the
 * replacement not begun for the two cases after it, and the reader opened here serves both
 * past-the-end reads.
 */
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/file_reader.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/shared_append_file.h"
#include "platform/shared_memory.h"
#include "support/temp_dir.h"

namespace qvt::platform {
namespace {

// Each failure leaves the value its header names in LastErrorCode.
TEST(LastErrorCode, FailuresLeaveTheValueTheirHeadersName) {
  test::TempDir dir;
  // The file holds one byte, so reading two from offset 0 runs past its end.
  dir.Write("Data/Tile.adt", "t");
  const std::string base = dir.path();
  std::string resolved;
  uint64_t size = 0;
  // The process id in the name keeps it apart from other runs, so no object by this name is
  // expected to exist.
  const std::string missingName = "Local\\qvt-last-error-test-" + std::to_string(CurrentProcessId());
  SharedMemory memory;
  Event event;
  ProcessHandle process;
  FileReader reader;
  ASSERT_TRUE(reader.Open(base + "/Data/Tile.adt"));
  // Two bytes, one more than the file holds.
  char buffer[2];
  std::vector<uint8_t> bytes;
  FileReplacement replacement;
  // Never opened, so appending to it fails.
  SharedAppendFile appendFile;
  // fails returns true only when the call reported failure in its own way: false, null, a failed
  // status or an empty name.
  struct Case {
    const char* call;
    std::function<bool()> fails;
    uint32_t expected;
  } const cases[] = {
      {"ResolveNoCase, no match", [&] { return !ResolveNoCase(base, "data/other.adt", resolved); }, ENOENT},
      {"ResolveNoCase, file as folder", [&] { return !ResolveNoCase(base, "DATA/TILE.ADT/x", resolved); }, ENOTDIR},
      {"ResolveNoCase, NUL byte", [&] { return !ResolveNoCase(base, std::string("data\0x", 6), resolved); }, EINVAL},
      {"OpenRegularFile, folder", [&] { return OpenRegularFile(base + "/Data", size) == nullptr; }, EISDIR},
      {"OpenRegularFile, missing", [&] { return OpenRegularFile(base + "/none", size) == nullptr; }, ENOENT},
      {"SeekFile, offset above 2^63 - 1", [&] { return !SeekFile(stdin, ~0ull); }, EINVAL},
      {"FileReader::Open, folder", [&] { return !FileReader().Open(base + "/Data"); }, EISDIR},
      {"FileReader::Open, device", [&] { return !FileReader().Open("/dev/null"); }, EINVAL},
      {"FileReader::ReadAt, past the end", [&] { return !reader.ReadAt(0, buffer, 2); }, ENODATA},
      {"FileReader::ReadAt, not open", [&] { return !FileReader().ReadAt(0, buffer, 1); }, EINVAL},
      {"FileReader::ReadInto, past the end", [&] { return !reader.ReadInto(0, 2, bytes); }, ENODATA},
      {"ReadWholeFile, folder", [&] { return !ReadWholeFile(base + "/Data", bytes); }, EISDIR},
      {"RemoveFile, missing", [&] { return !RemoveFile(base + "/none"); }, ENOENT},
      {"BeginReplace, no folder",
       [&] { return BeginReplace(base + "/none/x", replacement) == ReplaceStart::Failed; }, ENOENT},
      {"WriteReplacement, not begun", [&] { return !WriteReplacement(replacement, {}); }, EINVAL},
      {"CommitReplace, not begun", [&] { return !CommitReplace(replacement); }, EINVAL},
      {"OpenSharedAppendFile, no folder",
       [&] { return OpenSharedAppendFile(base + "/none/x", appendFile) == AppendOpen::Failed; }, ENOENT},
      {"AppendToSharedFile, not open", [&] { return !AppendToSharedFile(appendFile, buffer, 1); }, EINVAL},
      {"FileAttributes, missing", [&] { return FileAttributes(base + "/none") == kInvalidAttributes; }, ENOENT},
      {"CreateFolder, exists", [&] { return !CreateFolder(base + "/Data"); }, EEXIST},
      {"ModuleFileName, too small", [&] { return ModuleFileName(2).empty(); }, ENAMETOOLONG},
      {"OpenSharedMemory, missing", [&] { return !OpenSharedMemory(missingName, memory); }, ENOENT},
      {"OpenOrCreateSharedMemory, size 0", [&] { return !OpenOrCreateSharedMemory(missingName, 0, memory); }, EINVAL},
      {"UnlinkSharedName, missing", [&] { return !UnlinkSharedName(missingName); }, ENOENT},
      {"OpenEvent, missing", [&] { return !OpenEvent(missingName, event); }, ENOENT},
      {"SetEvent, not open", [&] { return !SetEvent(Event{}); }, EINVAL},
      {"WaitAnyEvent, no events", [&] { return WaitAnyEvent(&event, 0, 0) == kWaitFailed; }, EINVAL},
      {"OpenProcessForWait, pid 0", [&] { return !OpenProcessForWait(0, process); }, ESRCH},
      {"WaitProcessExit, not open", [&] { return WaitProcessExit(ProcessHandle{}, 0) == WaitResult::Failed; }, EINVAL},
  };
  for (const Case& c : cases) {
    // Clearing errno first keeps a code left by an earlier case from passing as this one's.
    errno = 0;
    // Asserted, since the code left by a call that did not fail would tell nothing.
    ASSERT_TRUE(c.fails()) << c.call;
    EXPECT_EQ(LastErrorCode(), c.expected) << c.call;
  }
}

}  // namespace
}  // namespace qvt::platform
