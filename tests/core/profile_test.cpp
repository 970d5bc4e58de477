/*
 * Tests profile::Window, which gathers request timings for a window and reports them through a
 * LineSink. A FakeClock behind a TickClock makes window lengths and latencies exact tick counts.
 * RecordRequest takes a trace, its total ticks and its post ticks. Report writes five summary
 * lines, open, stage, memory and latency, plus one line per kept slow open, then starts the next
 * window at the current tick. With profiling off, only LogSettings writes and the clock is never
 * read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/profile.h"

namespace qvt::host::profile {
namespace {

// Hand-driven counter; it never reads 0 (0 marks a window that has not begun).
struct FakeClock {
  uint64_t now = 1'000'000;
  // Counted so the disabled test can show the clock was never read.
  int reads = 0;
};

// Adapts FakeClock to TickClock's function-and-context form.
uint64_t ReadFake(void* context) {
  auto* clock = static_cast<FakeClock*>(context);
  ++clock->reads;
  return clock->now;
}

void Capture(void* context, const char* message) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(message);
}

// At 10,000,000 ticks a second, one millisecond is 10,000 ticks.
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kTicksPerMs = kTicksPerSecond / 1000;

class ProfileTest : public ::testing::Test {
 protected:
  // The window reads this fixture's clock and appends to `lines_`.
  Window Make(Settings settings = {}, uint64_t frequency = kTicksPerSecond) {
    return Window(settings, TickClock{&ReadFake, &clock_, frequency}, LineSink{&Capture, &lines_});
  }
  // Empties `lines_`, so each report is checked on its own.
  std::vector<std::string> TakeLines() { return std::exchange(lines_, {}); }

  FakeClock clock_;
  std::vector<std::string> lines_;
};

RequestTrace Trace(RequestKind kind, std::string path = {}) {
  RequestTrace trace;
  trace.kind = kind;
  trace.path = std::move(path);
  return trace;
}

// Builds the expected latency line, with a count of 1 in `bucket` only.
std::string LatencyLine(size_t bucket) {
  static const char* const kNames[] = {"le1",  "le5",   "le10",   "le25",  "le50",
                                       "le100", "le250", "le1000", "gt1000"};
  std::string line = "host-prof-latency:";
  for (size_t i = 0; i < 9; ++i) {
    line += std::string(" ") + kNames[i] + "=" + (i == bucket ? "1" : "0");
  }
  return line;
}

// The slow count is the last field of the first line.
std::string SlowCountOf(const std::string& firstLine) {
  return firstLine.substr(firstLine.rfind(' ') + 1);
}

TEST_F(ProfileTest, LatencyBucketsAndSlowThreshold) {
  struct Row {
    uint64_t ticks;
    size_t bucket;
    bool slow;
  };
  // Bounds are inclusive; the default 25 ms at 10,000,000 ticks/s is 250,000 ticks.
  const Row rows[] = {
      {0, 0, false},
      {1 * kTicksPerMs, 0, false},
      {1 * kTicksPerMs + 1, 1, false},
      {250'000 - 1, 3, false},
      {250'000, 3, true},
      {250'000 + 1, 4, true},
      {1000 * kTicksPerMs, 7, true},
      {10'005'000, 8, true},  // 1,000.5 ms
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ticks);
    Window window = Make();
    window.RecordRequest(Trace(RequestKind::Read), row.ticks, 0);
    clock_.now += kTicksPerSecond;
    window.Report({});
    const std::vector<std::string> lines = TakeLines();
    // Read requests are never sampled, so no slow lines follow the five.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(SlowCountOf(lines[0]), row.slow ? "slow_ge_25ms=1" : "slow_ge_25ms=0");
    EXPECT_EQ(lines[4], LatencyLine(row.bucket));
  }

  // The threshold is an integer quotient of ms x frequency / 1,000.
  struct Threshold {
    uint32_t slowMs;
    uint64_t frequency;
    uint64_t ticks;
    bool slow;
  };
  const Threshold thresholds[] = {
      {1, 1500, 1, true},  // 1.5 ticks -> 1
      {1, 1500, 0, false},
      {25, 999, 24, true},  // 24.975 -> 24
      {25, 999, 23, false},
      {60000, 1'000'000'000, 60'000'000'000, true},
      {60000, 1'000'000'000, 59'999'999'999, false},
  };
  for (const Threshold& t : thresholds) {
    SCOPED_TRACE(t.ticks);
    // The fields are enabled, interval in seconds and slow threshold in milliseconds, as the
    // settings line shows.
    Window window = Make(Settings{true, 30, t.slowMs}, t.frequency);
    window.RecordRequest(Trace(RequestKind::Exists), t.ticks, 0);
    window.Report({});
    const std::vector<std::string> lines = TakeLines();
    ASSERT_EQ(lines.size(), 5u);  // a slow exists request is counted but never sampled
    EXPECT_EQ(SlowCountOf(lines[0]),
              "slow_ge_" + std::to_string(t.slowMs) + "ms=" + (t.slow ? "1" : "0"));
  }

  // A clock without a frequency is taken as one tick a second: 2 ticks are 2,000 ms.
  Window window = Make(Settings{}, 0);
  window.RecordRequest(Trace(RequestKind::Read), 2, 0);
  window.Report({});
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], LatencyLine(8));
}

TEST_F(ProfileTest, KeepsTheFiveSlowestOpens) {
  Window window = Make();
  // Records an Open whose total is `ms` milliseconds and whose post time is zero.
  const auto open = [&](int ms, std::string path) {
    window.RecordRequest(Trace(RequestKind::Open, std::move(path)), ms * kTicksPerMs, 0);
  };
  const auto slowLines = [&](const std::string& expectSlowCount) {
    clock_.now += kTicksPerSecond;
    window.Report({});
    const std::vector<std::string> lines = TakeLines();
    EXPECT_GE(lines.size(), 5u);
    if (lines.size() < 5) return std::vector<std::string>{};
    EXPECT_EQ(SlowCountOf(lines[0]), expectSlowCount);
    // Only the slow-sample lines that follow the five fixed lines are returned.
    return std::vector<std::string>(lines.begin() + 5, lines.end());
  };
  const auto line = [](int rank, int ms, const std::string& path) {
    return "host-prof-slow: rank=" + std::to_string(rank) + " total_ms=" + std::to_string(ms) +
           ".00 provider=0.00 xcache=0.00 archive=0.00 transform=0.00 notify=0.00 blob=0.00 "
           "bytes=0 path='" + path + "'";
  };

  // Six opens arrive, and the 30 ms one is dropped once five larger ones are kept.
  for (int ms : {30, 40, 50, 60, 70, 80}) open(ms, "o" + std::to_string(ms));
  open(40, "late40");  // not larger than the smallest kept
  window.RecordRequest(Trace(RequestKind::Read), 500 * kTicksPerMs, 0);  // slow, not sampled
  // The count of 8 is the six opens, late40 and the 500 ms read.
  EXPECT_EQ(slowLines("slow_ge_25ms=8"),
            (std::vector<std::string>{line(1, 80, "o80"), line(2, 70, "o70"), line(3, 60, "o60"),
                                      line(4, 50, "o50"), line(5, 40, "o40")}));

  // A new window starts without samples.
  for (int ms : {80, 70, 60, 50, 40, 30}) open(ms, "o" + std::to_string(ms));
  open(45, "y" + std::string(299, 'x'));  // replaces the 40; its path is cut to 220
  open(24, "fast");                       // below the threshold
  EXPECT_EQ(slowLines("slow_ge_25ms=7"),
            (std::vector<std::string>{line(1, 80, "o80"), line(2, 70, "o70"), line(3, 60, "o60"),
                                      line(4, 50, "o50"),
                                      line(5, 45, "y" + std::string(219, 'x'))}));
}

TEST_F(ProfileTest, GoldenReportThenAnEmptyWindow) {
  Window window = Make();

  RequestTrace served = Trace(RequestKind::Open, "World\\Maps\\a.m2");
  OpenTrace& o = served.open;
  o.providerTicks = 10'000;
  o.xcacheTicks = 5'000;
  o.archiveTicks = 50'000;
  o.transformTicks = 80'000;
  o.notifyTicks = 2'000;
  o.blobTicks = 3'000;
  o.bytes = 3u << 20;
  o.shmBytes = 3u << 20;
  o.providerTries = 2;
  o.xcacheLookups = 1;
  o.xcacheStores = 1;
  o.archiveTries = 2;
  o.archiveMisses = 1;
  o.transformTries = 1;
  o.transformHits = 1;
  o.notify = 1;
  o.aliases = 1;
  o.blobNew = 1;
  o.ok = 1;
  // 200,000 ticks is 20 ms in total, 10,000 of them (1 ms) after the stages.
  window.RecordRequest(served, 200'000, 10'000);

  RequestTrace missed = Trace(RequestKind::Open, "World\\Maps\\x.adt");
  missed.open.archiveTicks = 100'000;
  missed.open.providerTries = 1;
  missed.open.xcacheLookups = 1;
  missed.open.archiveTries = 1;
  missed.open.archiveMisses = 1;
  missed.open.native = 1;
  missed.open.miss = 1;
  // A total of 30 ms, the only request at or above 25 ms, so it is the single slow sample.
  window.RecordRequest(missed, 300'000, 5'000);

  window.RecordRequest(Trace(RequestKind::Read), 20'000, 0);
  window.RecordRequest(Trace(RequestKind::Close), 1'000, 0);
  window.RecordRequest(Trace(RequestKind::Exists), 60'000, 0);
  RequestTrace bad = Trace(RequestKind::Unknown);
  bad.bad = 1;
  window.RecordRequest(bad, 500, 0);

  EXPECT_FALSE(window.ReportDue());
  clock_.now += 10 * kTicksPerSecond;
  Gauges gauges;
  gauges.xcacheEntries = 12;
  gauges.xcacheBytes = 5'767'168;  // 5.5 MiB
  gauges.blobs = 2;
  gauges.blobBytes = 1u << 20;
  gauges.blobRefs = 3;
  // The average is 581,500 ticks over 6 requests, which gives 9.692 ms. "Other" is 581,500 minus
  // 250,000 stage ticks minus 15,000 post ticks, 316,500 ticks or 31.65 ms. The latency buckets
  // are close and bad in le1, read in le5, exists in le10, the served open in le25 and the missed
  // one in le50.
  window.Report(gauges);
  const std::vector<std::string> want = {
      "host-prof: window_s=10.0 req=6 rps=0.6 open=2 read=1 close=1 exists=1 bad=1 avg_ms=9.692 "
      "max_ms=30.000 slow_ge_25ms=1",
      "host-prof-open: ok=1 miss=1 native=1 bytes_mb=3.0 inline_mb=0.0 shm_mb=3.0 provider=0/3 "
      "xcache=0/2 xcache_store=1 archive=1/3 transform=1/1 notify=1 aliases=1 blob_new=1 "
      "blob_reuse=0 blob_fail=0",
      "host-prof-stage-ms: provider=1.00 xcache=0.50 archive=15.00 transform=8.00 notify=0.20 "
      "blob=0.30 post=1.50 other=31.65",
      "host-prof-memory: xcache_entries=12 xcache_mb=5.5 blobs=2 blob_mb=1.0 blob_refs=3",
      "host-prof-latency: le1=2 le5=1 le10=1 le25=1 le50=1 le100=0 le250=0 le1000=0 gt1000=0",
      "host-prof-slow: rank=1 total_ms=30.00 provider=0.00 xcache=0.00 archive=10.00 "
      "transform=0.00 notify=0.00 blob=0.00 bytes=0 path='World\\Maps\\x.adt'",
  };
  EXPECT_EQ(TakeLines(), want);

  // The next window starts where the last ended and holds nothing yet.
  clock_.now += 5 * kTicksPerSecond;
  window.Report({});
  const std::vector<std::string> empty = {
      "host-prof: window_s=5.0 req=0 rps=0.0 open=0 read=0 close=0 exists=0 bad=0 avg_ms=0.000 "
      "max_ms=0.000 slow_ge_25ms=0",
      "host-prof-open: ok=0 miss=0 native=0 bytes_mb=0.0 inline_mb=0.0 shm_mb=0.0 provider=0/0 "
      "xcache=0/0 xcache_store=0 archive=0/0 transform=0/0 notify=0 aliases=0 blob_new=0 "
      "blob_reuse=0 blob_fail=0",
      "host-prof-stage-ms: provider=0.00 xcache=0.00 archive=0.00 transform=0.00 notify=0.00 "
      "blob=0.00 post=0.00 other=0.00",
      "host-prof-memory: xcache_entries=0 xcache_mb=0.0 blobs=0 blob_mb=0.0 blob_refs=0",
      "host-prof-latency: le1=0 le5=0 le10=0 le25=0 le50=0 le100=0 le250=0 le1000=0 gt1000=0",
  };
  EXPECT_EQ(TakeLines(), empty);
}

TEST_F(ProfileTest, ReadOnlyWindowPutsEverythingButPostInOther) {
  Window window = Make();
  // 3 ms in total with 1 ms of post time, so "other" gets the remaining 2 ms.
  window.RecordRequest(Trace(RequestKind::Read), 30'000, 10'000);
  window.Report({});
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 5u);
  // A read adds no open counters.
  EXPECT_NE(lines[1].find(" archive=0/0 "), std::string::npos);
  EXPECT_EQ(lines[2],
            "host-prof-stage-ms: provider=0.00 xcache=0.00 archive=0.00 transform=0.00 "
            "notify=0.00 blob=0.00 post=1.00 other=2.00");
}

TEST_F(ProfileTest, ReportDueAfterTheInterval) {
  const uint64_t frequency = 1000;  // one tick per millisecond
  // A 5-second interval at 1,000 ticks a second is due after 5,000 ticks.
  Window window = Make(Settings{true, 5, 25}, frequency);
  clock_.now = 777;
  EXPECT_FALSE(window.ReportDue());  // starts the window at 777
  clock_.now = 777 + 4999;
  EXPECT_FALSE(window.ReportDue());
  clock_.now = 777 + 5000;
  EXPECT_TRUE(window.ReportDue());

  // A report of a window that never began writes nothing and begins it.
  Window fresh = Make(Settings{true, 5, 25}, frequency);
  clock_.now = 10'000;
  // This Report begins the window at 10,000, so it is due at 15,000.
  fresh.Report({});
  EXPECT_TRUE(TakeLines().empty());
  clock_.now = 14'999;
  EXPECT_FALSE(fresh.ReportDue());
  clock_.now = 15'000;
  EXPECT_TRUE(fresh.ReportDue());
}

TEST_F(ProfileTest, ProfilingOffReadsNoClockAndWritesOnlyTheSettingsLine) {
  Window window = Make(Settings{false, 30, 25});
  // With profiling off, Now returns 0 without reading the clock.
  EXPECT_EQ(window.Now(), 0u);
  window.RecordRequest(Trace(RequestKind::Open, "a"), 999'999'999, 1);
  EXPECT_FALSE(window.ReportDue());
  window.Report({});
  window.LogSettings();
  EXPECT_EQ(TakeLines(),
            std::vector<std::string>{"host-prof: enabled=0 interval_s=30 slow_ms=25 samples=5"});
  EXPECT_EQ(clock_.reads, 0);

  Make(Settings{true, 600, 60000}).LogSettings();
  EXPECT_EQ(TakeLines(), std::vector<std::string>{
                             "host-prof: enabled=1 interval_s=600 slow_ms=60000 samples=5"});
}

}  // namespace
}  // namespace qvt::host::profile
