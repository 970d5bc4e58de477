// One-shot provide mode: produce each named file as the serve loop would, write it to its
// output file, and stop at the first miss or write failure.

#include <cstdio>
#include <mutex>
#include <string>

#include "host/client_mount.h"
#include "host/host_state.h"
#include "core/log.h"
#include "host/modes.h"
#include "host/open_road.h"
#include "core/registry.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace qvt::host {
namespace {

constexpr int kWritten = 0;
constexpr int kMissing = 1;
constexpr int kNotWritten = 2;

// Held while a temporary output file comes into being or goes, and by an ending signal from
// then on: the signal then finds the file's name registered, or no file at all.
std::mutex& OutputMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
// The temporary output file being written, empty when there is none.
std::string& PendingTemp() {
  static auto* path = new std::string();
  return *path;
}

// True only when every byte reached the file and it closed cleanly: a full disk or a
// failing device must not be reported as written.
bool WriteInPlace(const std::string& path, const Bytes& bytes) {
  std::FILE* file = platform::OpenFile(path, "wb");
  if (file == nullptr) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

// The bytes go into the standard output stream itself, between the result lines: reopened by
// its name, a file that standard output was redirected to would be written from its start,
// or replaced under the stream, and the lines printed to it lost.
bool WriteToStandardOutput(const Bytes& bytes) {
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  return std::fflush(stdout) == 0 && written;
}

// A regular file, or none yet, is replaced whole: the old file stays as it was until the new
// one is complete, whatever fails on the way. Devices and pipes are written in place, and
// standard output, however it is named, through its own stream.
bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
  if (platform::IsStandardOutput(path)) return WriteToStandardOutput(bytes);
  platform::FileReplacement replacement;
  platform::ReplaceStart start;
  {
    std::lock_guard lock(OutputMutex());
    start = platform::BeginReplace(path, replacement);
    if (start == platform::ReplaceStart::Started) PendingTemp() = replacement.tempPath;
  }
  if (start == platform::ReplaceStart::NotAFile) return WriteInPlace(path, bytes);
  if (start == platform::ReplaceStart::Failed) return false;
  const bool written = platform::WriteReplacement(replacement, bytes);
  std::lock_guard lock(OutputMutex());
  PendingTemp().clear();
  if (written) return platform::CommitReplace(replacement);
  platform::AbandonReplace(replacement);
  return false;
}

int ProvideOne(const std::string& name, const std::string& outPath) {
  SharedBytes produced;
  profile::OpenTrace trace{};
  if (ProduceOpen(name, produced, trace) == OpenOutcome::Miss) {
    core::log::Printf("provide: %s -> MISS", name.c_str());
    std::fprintf(stderr, "MISS %s\n", name.c_str());
    return kMissing;
  }
  const Bytes& bytes = *produced;
  if (!WriteWholeFile(outPath, bytes)) {
    // The error of the step that failed: nothing after it sets one.
    const std::string reason = platform::ErrorText(platform::LastErrorCode());
    std::fprintf(stderr, "cannot write %s\n  reason: %s\n", outPath.c_str(), reason.c_str());
    core::log::Printf("cannot write %s; reason: %s", outPath.c_str(), reason.c_str());
    return kNotWritten;
  }
  // The full size: files of 4 GiB and more are written too.
  const size_t size = bytes.size();
  core::log::Printf("provide: %s -> %zu bytes -> %s", name.c_str(), size, outPath.c_str());
  std::fprintf(stdout, "OK %zu bytes -> %s\n", size, outPath.c_str());
  std::fflush(stdout);  // out before a later output's work: an ending signal flushes nothing
  return kWritten;
}

}  // namespace

int RunProvideMode(const ProvideList& entries) {
  g_serveNativeForced = true;
  MountClientData();

  for (const auto& [name, outPath] : entries) {
    const int status = ProvideOne(name, outPath);
    if (status != kWritten) return status;
  }
  return kWritten;
}

void EndProvideModeOnSignal() {
  OutputMutex().lock();  // never released: the process ends after this
  if (!PendingTemp().empty()) platform::RemoveFile(PendingTemp());
}

}  // namespace qvt::host
