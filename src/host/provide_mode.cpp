// One-shot provide mode: produce each named file as the serve loop would, write it to its
// output file, and stop at the first miss or write failure.

#include <cstdio>
#include <string>

#include "data/mpq_store.h"
#include "host/host_state.h"
#include "core/log.h"
#include "host/modes.h"
#include "host/open_road.h"
#include "core/registry.h"
#include "platform/files.h"

namespace qvt::host {
namespace {

constexpr int kWritten = 0;
constexpr int kMissing = 1;
constexpr int kNotWritten = 2;

// True only when every byte reached the file and it closed cleanly: a full disk or a
// failing device must not be reported as written.
bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = platform::OpenFile(path, "wb");
  if (file == nullptr) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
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
    std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
    return kNotWritten;
  }
  // The full size: files of 4 GiB and more are written too.
  const size_t size = bytes.size();
  core::log::Printf("provide: %s -> %zu bytes -> %s", name.c_str(), size, outPath.c_str());
  std::fprintf(stdout, "OK %zu bytes -> %s\n", size, outPath.c_str());
  return kWritten;
}

}  // namespace

int RunProvideMode(const ProvideList& entries) {
  g_serveNativeForced = true;
  g_clientRoot = ClientRootOfDataDir();
  SetClientRoot(g_clientRoot);
  g_mpq = new mpq::MpqStore;  // kept for the life of the process, like serve mode's
  g_mpq->Mount(g_clientRoot);
  LogRegisteredHandlers();

  for (const auto& [name, outPath] : entries) {
    const int status = ProvideOne(name, outPath);
    if (status != kWritten) return status;
  }
  return kWritten;
}

}  // namespace qvt::host
