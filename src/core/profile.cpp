/*
 * Accumulates served requests into a statistics window and writes it out as a fixed set of report
 * lines through a line sink. RecordRequest adds counts, a latency bucket and, for opens, stage
 * sums and a short list of the slowest opens. ReportDue compares the ticks elapsed since the
 * window began with the interval. Report writes the lines, then zeroes the totals and begins a new
 * window. The free functions at the end forward to one process-wide window, built on first use
 * from settings read once.
 */
#include "core/profile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/config.h"
#include "core/registry.h"

namespace qvt::host::profile {
namespace {

// Upper bounds (inclusive) of the latency buckets in milliseconds; one more bucket holds
// everything above the last bound.
constexpr double kLatencyBoundsMs[] = {1, 5, 10, 25, 50, 100, 250, 1000};
constexpr double kBytesPerMiB = 1048576.0;

// a * b / c without overflow of the product (the quotient fits: callers keep it small).
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // The product is formed in 128 bits, so large tick frequencies do not overflow. For example, 25
  // ms at 10,000,000 ticks per second gives 25 × 10,000,000 / 1000 = 250,000 ticks.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

// The result is the slot in kindCount. Unknown gives -1: such a request still counts in requests
// and latency, but in no kind column.
int KindIndex(RequestKind kind) {
  switch (kind) {
    case RequestKind::Open: return 0;
    case RequestKind::Read: return 1;
    case RequestKind::Close: return 2;
    case RequestKind::Exists: return 3;
    default: return -1;
  }
}

// ok and miss are left out here; AddOpen counts them separately in openOk and openMiss.
void AddOpenTrace(OpenTrace& sum, const OpenTrace& t) {
  sum.providerTicks += t.providerTicks;
  sum.xcacheTicks += t.xcacheTicks;
  sum.archiveTicks += t.archiveTicks;
  sum.transformTicks += t.transformTicks;
  sum.notifyTicks += t.notifyTicks;
  sum.blobTicks += t.blobTicks;
  sum.bytes += t.bytes;
  sum.inlineBytes += t.inlineBytes;
  sum.shmBytes += t.shmBytes;
  // The u32 counters wrap within a window, as documented for the report.
  sum.providerTries += t.providerTries;
  sum.providerHits += t.providerHits;
  sum.xcacheLookups += t.xcacheLookups;
  sum.xcacheHits += t.xcacheHits;
  sum.xcacheStores += t.xcacheStores;
  sum.archiveTries += t.archiveTries;
  sum.archiveMisses += t.archiveMisses;
  sum.native += t.native;
  sum.transformTries += t.transformTries;
  sum.transformHits += t.transformHits;
  sum.notify += t.notify;
  sum.aliases += t.aliases;
  sum.blobNew += t.blobNew;
  sum.blobReuse += t.blobReuse;
  sum.blobFail += t.blobFail;
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerMiB; }

unsigned long long Ull(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

// A zero clock frequency becomes 1, so Ms and the report never divide by zero. intervalSeconds is
// widened before it is multiplied, so 600 s at a high frequency does not wrap 32 bits.
Window::Window(Settings settings, TickClock clock, LineSink sink)
    : settings_(settings),
      clock_(clock),
      sink_(sink),
      frequency_(clock.frequency == 0 ? 1 : clock.frequency),
      slowThreshold_(MulDiv(settings.slowRequestMs, frequency_, 1000)),
      intervalTicks_(MulDiv(uint64_t{settings.intervalSeconds} * 1000, frequency_, 1000)) {
  // One slot more than kept, because ConsiderSlowSample appends before trimming; the vector then
  // never reallocates.
  w_.slowest.reserve(kSlowSamples + 1);
}

double Window::Ms(uint64_t ticks) const {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency_);
}

void Window::RecordRequest(const RequestTrace& trace, uint64_t totalTicks, uint64_t postTicks) {
  if (!settings_.enabled) return;
  // The first recorded request begins the window if ReportDue has not already begun it.
  if (w_.start == 0) w_.start = Now();
  ++w_.requests;
  w_.totalTicks += totalTicks;
  w_.maxTicks = std::max(w_.maxTicks, totalTicks);
  w_.postTicks += postTicks;
  if (trace.bad != 0) ++w_.bad;
  if (totalTicks >= slowThreshold_) ++w_.slowCount;
  const int kind = KindIndex(trace.kind);
  if (kind >= 0) ++w_.kindCount[static_cast<size_t>(kind)];

  const double ms = Ms(totalTicks);
  size_t bucket = 0;
  while (bucket < std::size(kLatencyBoundsMs) && ms > kLatencyBoundsMs[bucket]) ++bucket;
  ++w_.latency[bucket];

  if (trace.kind == RequestKind::Open) AddOpen(trace, totalTicks);
}

void Window::AddOpen(const RequestTrace& trace, uint64_t totalTicks) {
  w_.openOk += trace.open.ok;
  w_.openMiss += trace.open.miss;
  AddOpenTrace(w_.openSum, trace.open);
  // slowCount counts slow requests of every kind, but only opens can become slow samples.
  if (totalTicks >= slowThreshold_) ConsiderSlowSample(trace, totalTicks);
}

void Window::ConsiderSlowSample(const RequestTrace& trace, uint64_t totalTicks) {
  auto& slowest = w_.slowest;
  // When the list is full and its fastest entry is at least as slow as this request, the request
  // is skipped. On a tie, the earlier sample stays.
  if (slowest.size() >= kSlowSamples && slowest.back().total >= totalTicks) return;
  const OpenTrace& o = trace.open;
  slowest.push_back(SlowSample{totalTicks, o.bytes, o.providerTicks, o.xcacheTicks, o.archiveTicks,
                               o.transformTicks, o.notifyTicks, o.blobTicks,
                               trace.path.substr(0, kSlowPathChars)});
  // The list is kept sorted slowest first, so back() is always the fastest kept sample and the
  // rank in the report follows the order.
  std::sort(slowest.begin(), slowest.end(),
            [](const SlowSample& a, const SlowSample& b) { return a.total > b.total; });
  if (slowest.size() > kSlowSamples) slowest.resize(kSlowSamples);
}

bool Window::ReportDue() {
  if (!settings_.enabled) return false;
  // The first call only begins the window and answers false, so a report never covers a window
  // without a start.
  if (w_.start == 0) {
    w_.start = Now();
    return false;
  }
  return Now() - w_.start >= intervalTicks_;
}

void Window::Report(const Gauges& gauges) {
  if (!settings_.enabled) return;
  const uint64_t now = Now();
  // A window that never began writes nothing, but a new window starts at now all the same.
  if (w_.start != 0) WriteReport(gauges, now);
  // The slowest vector is moved out, cleared and moved back, so its reserved capacity survives the
  // reset of Totals.
  std::vector<SlowSample> samples = std::move(w_.slowest);
  samples.clear();
  w_ = Totals{};
  w_.slowest = std::move(samples);
  w_.start = now;
}

void Window::WriteReport(const Gauges& gauges, uint64_t now) const {
  const double windowSeconds = static_cast<double>(now - w_.start) / static_cast<double>(frequency_);
  const double rps = windowSeconds > 0 ? static_cast<double>(w_.requests) / windowSeconds : 0.0;
  const double avgMs = w_.requests != 0 ? Ms(w_.totalTicks) / static_cast<double>(w_.requests) : 0.0;
  Line("host-prof: window_s=%.1f req=%llu rps=%.1f open=%llu read=%llu close=%llu exists=%llu "
       "bad=%llu avg_ms=%.3f max_ms=%.3f slow_ge_%ums=%llu",
       windowSeconds, Ull(w_.requests), rps, Ull(w_.kindCount[0]), Ull(w_.kindCount[1]),
       Ull(w_.kindCount[2]), Ull(w_.kindCount[3]), Ull(w_.bad), avgMs, Ms(w_.maxTicks),
       settings_.slowRequestMs, Ull(w_.slowCount));

  const OpenTrace& s = w_.openSum;
  // The archive hits are derived as tries minus misses in 32 bits, matching the wrapping u32
  // counters.
  Line("host-prof-open: ok=%llu miss=%llu native=%u bytes_mb=%.1f inline_mb=%.1f shm_mb=%.1f "
       "provider=%u/%u xcache=%u/%u xcache_store=%u archive=%u/%u transform=%u/%u notify=%u "
       "aliases=%u blob_new=%u blob_reuse=%u blob_fail=%u",
       Ull(w_.openOk), Ull(w_.openMiss), s.native, MiB(s.bytes), MiB(s.inlineBytes), MiB(s.shmBytes),
       s.providerHits, s.providerTries, s.xcacheHits, s.xcacheLookups, s.xcacheStores,
       static_cast<uint32_t>(s.archiveTries - s.archiveMisses), s.archiveTries, s.transformHits,
       s.transformTries, s.notify, s.aliases, s.blobNew, s.blobReuse, s.blobFail);

  // Stage sums cover opens only, the total every request: "other" is what no stage claims.
  const unsigned __int128 covered = static_cast<unsigned __int128>(s.providerTicks) + s.xcacheTicks +
                                    s.archiveTicks + s.transformTicks + s.notifyTicks +
                                    s.blobTicks + w_.postTicks;
  // The seven sums are added in 128 bits so that they cannot wrap. When they exceed the total,
  // "other" is shown as 0 rather than as a negative or wrapped value.
  const double otherMs =
      covered > w_.totalTicks ? 0.0 : Ms(w_.totalTicks - static_cast<uint64_t>(covered));
  Line("host-prof-stage-ms: provider=%.2f xcache=%.2f archive=%.2f transform=%.2f notify=%.2f "
       "blob=%.2f post=%.2f other=%.2f",
       Ms(s.providerTicks), Ms(s.xcacheTicks), Ms(s.archiveTicks), Ms(s.transformTicks),
       Ms(s.notifyTicks), Ms(s.blobTicks), Ms(w_.postTicks), otherMs);

  Line("host-prof-memory: xcache_entries=%zu xcache_mb=%.1f blobs=%zu blob_mb=%.1f blob_refs=%llu",
       gauges.xcacheEntries, MiB(gauges.xcacheBytes), gauges.blobs, MiB(gauges.blobBytes),
       Ull(gauges.blobRefs));

  const auto& l = w_.latency;
  Line("host-prof-latency: le1=%llu le5=%llu le10=%llu le25=%llu le50=%llu le100=%llu le250=%llu "
       "le1000=%llu gt1000=%llu",
       Ull(l[0]), Ull(l[1]), Ull(l[2]), Ull(l[3]), Ull(l[4]), Ull(l[5]), Ull(l[6]), Ull(l[7]),
       Ull(l[8]));

  for (size_t i = 0; i < w_.slowest.size(); ++i) {
    const SlowSample& x = w_.slowest[i];
    Line("host-prof-slow: rank=%zu total_ms=%.2f provider=%.2f xcache=%.2f archive=%.2f "
         "transform=%.2f notify=%.2f blob=%.2f bytes=%llu path='%s'",
         i + 1, Ms(x.total), Ms(x.providerTicks), Ms(x.xcacheTicks), Ms(x.archiveTicks),
         Ms(x.transformTicks), Ms(x.notifyTicks), Ms(x.blobTicks), Ull(x.bytes), x.path.c_str());
  }
}

void Window::LogSettings() const {
  Line("host-prof: enabled=%u interval_s=%u slow_ms=%u samples=%zu", settings_.enabled ? 1u : 0u,
       settings_.intervalSeconds, settings_.slowRequestMs, kSlowSamples);
}

// Each report line goes to the sink as a single formatted write.
void Window::Line(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  sink_.WriteV(format, args);
  va_end(args);
}

uint32_t IntervalSeconds() {
  // The value is read once per process: default 30, clamped to 5..600.
  static const uint32_t value = config::U32("QVT_HOST_PROFILE_INTERVAL_SEC", 30, 5, 600);
  return value;
}

uint32_t SlowRequestMs() {
  // Default 25, clamped to 1..60,000.
  static const uint32_t value = config::U32("QVT_HOST_SLOW_REQUEST_MS", 25, 1, 60000);
  return value;
}

namespace {

// Created on first use and never deleted, so the window stays usable until the process ends. Its
// settings are captured at that first call.
Window& Current() {
  static Window* window =
      new Window(Settings{ProfilingEnabled(), IntervalSeconds(), SlowRequestMs()}, PerformanceClock(),
                 LogSink());
  return *window;
}

}  // namespace

uint64_t Now() { return Current().Now(); }

void RecordRequest(const RequestTrace& trace, uint64_t totalTicks, uint64_t postTicks) {
  Current().RecordRequest(trace, totalTicks, postTicks);
}

bool ReportDue() { return Current().ReportDue(); }

void Report(const Gauges& gauges) { Current().Report(gauges); }

void LogSettings() { Current().LogSettings(); }

}  // namespace qvt::host::profile
