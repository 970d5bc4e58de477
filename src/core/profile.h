#pragma once
// Request profiling: per-request traces, the statistics window and its report lines.
// Everything is switched by QVT_HOST_PROFILE (qvt::host::ProfilingEnabled); with it off no
// clock is read, nothing is recorded and no report is written. Times are in counter ticks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/registry_clock.h"
#include "core/registry_sink.h"

namespace qvt::host::profile {

enum class RequestKind : uint8_t { Unknown = 0, Open = 1, Read = 2, Close = 3, Exists = 4 };

// Stage times and counters of one open request; the open road adds to them.
struct OpenTrace {
  uint64_t providerTicks = 0;
  uint64_t xcacheTicks = 0;
  uint64_t archiveTicks = 0;
  uint64_t transformTicks = 0;
  uint64_t notifyTicks = 0;
  uint64_t blobTicks = 0;
  uint64_t bytes = 0;
  uint64_t inlineBytes = 0;
  uint64_t shmBytes = 0;
  uint32_t providerTries = 0;
  uint32_t providerHits = 0;
  uint32_t xcacheLookups = 0;
  uint32_t xcacheHits = 0;
  uint32_t xcacheStores = 0;
  uint32_t archiveTries = 0;
  uint32_t archiveMisses = 0;
  uint32_t native = 0;
  uint32_t transformTries = 0;
  uint32_t transformHits = 0;
  uint32_t notify = 0;
  uint32_t aliases = 0;
  uint32_t blobNew = 0;
  uint32_t blobReuse = 0;
  uint32_t blobFail = 0;
  uint8_t ok = 0;
  uint8_t miss = 0;
};

// One served request, created zeroed by the worker before it decodes the request.
struct RequestTrace {
  RequestKind kind = RequestKind::Unknown;
  std::string path;  // open requests only
  OpenTrace open;    // open requests only
  uint8_t bad = 0;   // answered with the bad-request status
};

// Taken by the worker just before a report.
struct Gauges {
  size_t xcacheEntries = 0;
  uint64_t xcacheBytes = 0;
  size_t blobs = 0;
  uint64_t blobBytes = 0;
  uint64_t blobRefs = 0;
};

// One of the slowest opens of a window.
struct SlowSample {
  uint64_t total = 0;
  uint64_t bytes = 0;
  uint64_t providerTicks = 0;
  uint64_t xcacheTicks = 0;
  uint64_t archiveTicks = 0;
  uint64_t transformTicks = 0;
  uint64_t notifyTicks = 0;
  uint64_t blobTicks = 0;
  std::string path;  // first 220 characters
};

constexpr size_t kSlowSamples = 5;
constexpr size_t kSlowPathChars = 220;

struct Settings {
  bool enabled = true;
  uint32_t intervalSeconds = 30;  // QVT_HOST_PROFILE_INTERVAL_SEC, 5..600
  uint32_t slowRequestMs = 25;    // QVT_HOST_SLOW_REQUEST_MS, 1..60,000
};

// The statistics window. The process has one (behind the free functions below); tests make
// their own with a hand-driven clock. No lock of its own: callers serialise (the serve
// worker holds its profiling mutex around RecordRequest, ReportDue and Report).
class Window {
 public:
  Window(Settings settings, TickClock clock, LineSink sink);

  uint64_t Now() const { return settings_.enabled ? clock_.Now() : 0; }
  void RecordRequest(const RequestTrace& trace, uint64_t totalTicks, uint64_t postTicks);
  bool ReportDue();
  void Report(const Gauges& gauges);
  void LogSettings() const;

 private:
  struct Totals {
    uint64_t start = 0;  // 0: not begun
    std::array<uint64_t, 4> kindCount{};
    std::array<uint64_t, 9> latency{};
    std::vector<SlowSample> slowest;
    uint64_t requests = 0;
    uint64_t totalTicks = 0;
    uint64_t maxTicks = 0;
    uint64_t postTicks = 0;
    uint64_t bad = 0;
    uint64_t slowCount = 0;
    uint64_t openOk = 0;
    uint64_t openMiss = 0;
    OpenTrace openSum;  // field-wise sum of the window's opens (ok and miss unused)
  };

  void AddOpen(const RequestTrace& trace, uint64_t totalTicks);
  void ConsiderSlowSample(const RequestTrace& trace, uint64_t totalTicks);
  void WriteReport(const Gauges& gauges, uint64_t now) const;
  void Line(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  double Ms(uint64_t ticks) const;

  Settings settings_;
  TickClock clock_;
  LineSink sink_;
  uint64_t frequency_;       // never 0
  uint64_t slowThreshold_;   // ticks
  uint64_t intervalTicks_;
  Totals w_;
};

// The process-wide window and settings, read once at first use.
uint64_t Now();
void RecordRequest(const RequestTrace& trace, uint64_t totalTicks, uint64_t postTicks);
bool ReportDue();
void Report(const Gauges& gauges);
// The start-up line "host-prof: enabled=%u interval_s=%u slow_ms=%u samples=%zu"; written
// also when profiling is off.
void LogSettings();

uint32_t IntervalSeconds();
uint32_t SlowRequestMs();

}  // namespace qvt::host::profile
