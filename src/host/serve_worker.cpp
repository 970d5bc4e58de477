#include "host/serve_worker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "data/mpq_store.h"
#include "host/host_state.h"
#include "host/ipc.h"
#include "core/log.h"
#include "host/open_road.h"
#include "host/protocol.h"
#include "core/registry.h"
#include "host/transform_cache.h"

namespace qvt::host {
namespace {

using protocol::Opcode;
using protocol::ReplyStatus;

// The payload area of the channel whose request this worker thread serves (empty outside
// the worker loop), and the length of a reply a read wrote straight into it (0: none did).
struct InPlaceReply {
  std::span<uint8_t> area;
  size_t written = 0;
};
thread_local InPlaceReply t_inPlace;

std::mutex& ProfileMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

bool ConsoleOpens() { return g_console && g_consoleOpenLog; }

// One per-open console line, on its way at once so that someone watching the host sees it.
// The path in it comes from the client: control bytes are masked so that it cannot drive
// the terminal or break the line.
__attribute__((format(printf, 1, 2))) void ConsoleLine(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  // Every line ends with one line end, also when a long path cut it off.
  const size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  log::MaskControlBytes(line);
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<uint8_t> Open(const std::string& path, profile::OpenTrace& trace, BlobTable& blobs) {
  SharedBytes bytes;
  const OpenOutcome outcome = ProduceOpen(path, bytes, trace);
  if (outcome == OpenOutcome::Produced) {
    trace.notify += 1;
    const uint64_t t0 = profile::Now();
    NotifyServedShared(path, bytes);
    trace.notifyTicks += profile::Now() - t0;
  }
  if (outcome == OpenOutcome::Miss) {
    trace.miss = 1;
    if (ConsoleOpens()) ConsoleLine("open  %-44s -> MISS\n", path.c_str());
    return protocol::MissOpenReply();
  }
  return RespondWithFile(path, bytes, trace, blobs);
}

bool ExistsAnywhere(const std::string& path) {
  const std::optional<mpq::CheckedName> name = CheckRequestName(path);
  if (!name) return false;
  if (g_mpq != nullptr && g_mpq->Exists(*name)) return true;
  return Exists(path);
}

std::vector<uint8_t> Dispatch(std::span<const uint8_t> request, profile::RequestTrace& trace,
                              BlobTable& blobs) {
  const protocol::Request decoded = protocol::DecodeRequest(request);
  if (decoded.bad) {
    trace.bad = 1;
    return protocol::BadReply();
  }
  // Only an exists request is sure to be short; for the others (files read, half a megabyte
  // copied, a section unmapped) other workers take the requests that arrive meanwhile.
  if (decoded.opcode != Opcode::Exists) ipc::StopPolling();
  switch (decoded.opcode) {
    case Opcode::Open:
      trace.kind = profile::RequestKind::Open;
      trace.path = decoded.path;
      return Open(decoded.path, trace.open, blobs);
    case Opcode::Read: {
      trace.kind = profile::RequestKind::Read;
      bool bad = false;
      // Written into the channel's payload when it fits there (one copy out of the section),
      // otherwise into a reply of its own.
      std::vector<uint8_t> reply;
      size_t written = 0;
      blobs.Read(decoded.numbers[0], decoded.numbers[1], decoded.numbers[2], bad,
                 [&](size_t size) -> std::span<uint8_t> {
                   if (size <= t_inPlace.area.size()) {
                     written = size;
                     return t_inPlace.area.first(size);
                   }
                   reply.resize(size);
                   return reply;
                 });
      t_inPlace.written = written;
      if (bad) trace.bad = 1;
      return reply;
    }
    case Opcode::Close:
      trace.kind = profile::RequestKind::Close;
      blobs.Close(decoded.numbers[0]);
      return protocol::StatusReply(ReplyStatus::Ok);
    case Opcode::Exists:
      trace.kind = profile::RequestKind::Exists;
      return protocol::StatusReply(ExistsAnywhere(decoded.path) ? ReplyStatus::Ok : ReplyStatus::Miss);
  }
  trace.bad = 1;
  return protocol::BadReply();
}

void RecordAndReport(const profile::RequestTrace& trace, uint64_t total, uint64_t post) {
  std::lock_guard lock(ProfileMutex());
  profile::RecordRequest(trace, total, post);
  if (!profile::ReportDue()) return;
  profile::Gauges gauges;
  const TransformCache::Usage cache = GlobalTransformCache().ReadUsage();
  gauges.xcacheEntries = cache.entries;
  gauges.xcacheBytes = cache.bytes;
  const BlobTable::Usage blobUsage = SessionBlobs().ReadUsage();
  gauges.blobs = blobUsage.blobs;
  gauges.blobBytes = blobUsage.bytes;
  gauges.blobRefs = blobUsage.refs;
  profile::Report(gauges);
  LogAndResetHandlerProfile();
}

}  // namespace

BlobTable& SessionBlobs() {
  static auto* blobs = new BlobTable(ipc::SessionPid());
  return *blobs;
}

std::vector<uint8_t> RespondWithFile(const std::string& path, const SharedBytes& shared,
                                     profile::OpenTrace& trace, BlobTable& blobs) {
  static const Bytes kNothing;
  const Bytes& bytes = shared != nullptr ? *shared : kNothing;
  // The reply describes sizes as 32-bit numbers: a larger file cannot be served.
  if (bytes.size() > UINT32_MAX) {
    core::log::Warnf("host: '%.180s' is %zu bytes, too large to serve", path.c_str(), bytes.size());
    trace.miss = 1;
    return protocol::MissOpenReply();
  }
  const auto size = static_cast<uint32_t>(bytes.size());
  if (size <= kInlineLimit) {
    trace.ok = 1;
    trace.bytes = size;
    trace.inlineBytes += size;
    if (ConsoleOpens()) ConsoleLine("open  %-44s -> OK inline (%u B)\n", path.c_str(), size);
    return protocol::InlineOpenReply(bytes);
  }
  const uint64_t t0 = profile::Now();
  bool reused = false;
  const uint32_t handle = blobs.Place(path, shared, reused);
  trace.blobTicks += profile::Now() - t0;
  if (handle == 0) {
    trace.blobFail += 1;
    if (ConsoleOpens()) ConsoleLine("open  %-44s -> FAIL (no section, %u B)\n", path.c_str(), size);
    return protocol::MissOpenReply();
  }
  trace.ok = 1;
  trace.bytes = size;
  trace.shmBytes += size;
  (reused ? trace.blobReuse : trace.blobNew) += 1;
  if (ConsoleOpens()) ConsoleLine("open  %-44s -> OK id=%u (%u B)\n", path.c_str(), handle, size);
  return protocol::SectionOpenReply(handle, size);
}

std::vector<uint8_t> HandleRequest(std::span<const uint8_t> request, profile::RequestTrace& trace,
                                   BlobTable& blobs) {
  try {
    return Dispatch(request, trace, blobs);
  } catch (const std::exception& e) {
    core::log::Warnf("host: request failed (%s); answered as a miss", e.what());
  } catch (...) {
    core::log::Warnf("host: request failed; answered as a miss");
  }
  switch (trace.kind) {
    case profile::RequestKind::Open:
      trace.open.ok = 0;
      trace.open.miss = 1;
      return protocol::MissOpenReply();
    case profile::RequestKind::Exists:
      return protocol::StatusReply(ReplyStatus::Miss);
    case profile::RequestKind::Read:
      trace.bad = 1;
      return protocol::ReadReply(ReplyStatus::Bad, {});
    default:
      trace.bad = 1;
      return protocol::BadReply();
  }
}

void ServeWorker() {
  BlobTable& blobs = SessionBlobs();
  std::vector<uint8_t> request;
  for (;;) {
    uint32_t channel = 0;
    uint32_t sequence = 0;
    if (!ipc::WaitAnyRequest(channel, sequence, request)) return;
    profile::RequestTrace trace;
    const uint64_t t0 = profile::Now();
    t_inPlace = InPlaceReply{ipc::ReplyArea(channel), 0};
    const std::vector<uint8_t> reply = HandleRequest(request, trace, blobs);
    const size_t written = t_inPlace.written;
    t_inPlace = InPlaceReply{};
    const uint64_t t1 = profile::Now();
    if (written != 0) {
      ipc::PostWrittenResponse(channel, sequence, written);
    } else {
      ipc::PostResponse(channel, sequence, reply);
    }
    const uint64_t t2 = profile::Now();
    RecordAndReport(trace, t2 - t0, t2 - t1);
  }
}

}  // namespace qvt::host
