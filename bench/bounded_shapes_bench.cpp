// The three structures that keep hostile files linear, each timed by itself on the shape
// that would be quadratic without it, against one plain pass over the same data measured in
// the same run (ratio_to_one_pass):
// - ValueVisits: 4,000 runs of 4,096 values over a 1 MiB image, at all four alignments;
// - LiquidHeights: 40,000 questions on one run of 65,536 heights, patched between them;
// - RangeBounds: 200,000 ranges each spanning 65,536 points, and 500 ranges that tile them.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/wmo_builder.h"
#include "formats/byte_writer.h"
#include "formats/chunk_reader.h"
#include "models/m2_downport_visits.h"
#include "world/adt_liquid_heights.h"
#include "world/range_bounds.h"

namespace {

using qvt::bench::ThreadSeconds;
using qvt::fixtures::ByteVec;
using qvt::modern::assets::common::LoadF32LE;
using qvt::modern::assets::common::LoadU32LE;

// Each iteration runs `prepare` (not timed), `subject` once and then `onePass` until the
// passes have taken as long, so that both see the machine in the same state. Both return
// their result, which is kept from the optimiser. ratio_to_one_pass is the subject's time
// over one pass.
template <typename Prepare, typename Subject, typename OnePass>
void ReportRatioToOnePass(benchmark::State& state, Prepare prepare, Subject subject, OnePass onePass) {
  double subjectSeconds = 0;
  double passSeconds = 0;
  uint64_t passes = 0;
  for (auto _ : state) {
    prepare();
    const double start = ThreadSeconds();
    auto result = subject();
    const double seconds = ThreadSeconds() - start;
    benchmark::DoNotOptimize(result);
    subjectSeconds += seconds;
    const double t0 = ThreadSeconds();
    double now = t0;
    do {
      auto passResult = onePass();
      benchmark::DoNotOptimize(passResult);
      ++passes;
      now = ThreadSeconds();
    } while (now - t0 < seconds);
    passSeconds += now - t0;
  }
  const double perSubject = subjectSeconds / static_cast<double>(state.iterations());
  const double perPass = passSeconds / static_cast<double>(passes);
  state.counters["ms"] = perSubject * 1e3;
  state.counters["one_pass_ms"] = perPass * 1e3;
  state.counters["ratio_to_one_pass"] = perSubject / perPass;
}

// --- ValueVisits ---------------------------------------------------------------------------

constexpr uint32_t kImageSize = 1u << 20;
constexpr uint32_t kImageValues = kImageSize / 4;
constexpr uint32_t kRuns = 4000;
constexpr uint32_t kRunValues = 4096;

// Run k has alignment k % 4 and starts at a value spread over the image, so that every value
// of each alignment is named about 16 times by runs that overlap each other by any amount.
std::vector<uint32_t> RunOffsets() {
  std::vector<uint32_t> offsets;
  for (uint32_t k = 0; k < kRuns; ++k) offsets.push_back(4 * ((k * 40503u) % (kImageValues - kRunValues)) + k % 4);
  return offsets;
}

// The visit reads each value handed out, as a conversion would; the reference reads every
// value of the image once at alignment 0, one at a time (a sum the compiler could vectorise
// would time the memory bus, not a pass a conversion makes). ratio_to_one_pass: the
// structure, handing out each value once per alignment (about four times the values of the
// pass; values_handed_out says how many), against the least any conversion of the image
// does. It is a constant of the image: ten times the runs cost little more, where a walk per
// run would visit the 16 million values the runs name.
void BM_ValueVisitsOverlappingRuns(benchmark::State& state) {
  ByteVec image(kImageSize);
  for (uint32_t i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  const std::vector<uint32_t> offsets = RunOffsets();
  uint64_t handedOut = 0;
  ReportRatioToOnePass(
      state, [&] { handedOut = 0; },
      [&] {
        uint64_t sum = 0;
        qvt::modern::assets::m2::ValueVisits visits(kImageSize);
        for (const uint32_t offset : offsets) {
          visits.ForEachNew(offset, kRunValues, [&](uint32_t at) {
            sum += LoadU32LE(image.data() + at);
            ++handedOut;
          });
        }
        return sum;
      },
      [&] {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < kImageValues; ++i) {
          uint32_t value = LoadU32LE(image.data() + 4 * i);
          benchmark::DoNotOptimize(value);  // one value at a time, as a conversion reads them
          sum += value;
        }
        return sum;
      });
  state.counters["values_handed_out"] = static_cast<double>(handedOut);
}
BENCHMARK(BM_ValueVisitsOverlappingRuns)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- LiquidHeights -------------------------------------------------------------------------

// The data of 40,000 instances that all name the same 256 x 256 heights (the last one NaN),
// which lie after the 256 headers of 12 bytes.
constexpr uint64_t kHeightsAt = 256 * 12;
constexpr uint32_t kHeights = 256 * 256;
constexpr uint32_t kQuestions = 40000;

// Every fourth question follows a patch of one height, to a usable or an unusable value, as
// the liquid patching reports its writes. The reference scans the heights once with the same
// rule. ratio_to_one_pass: the structure (its counts built over the whole data, about 4.7
// times the heights, then two prefix sums per question and one update per patch) against one
// scan; without it the questions alone would be 40,000 scans.
void BM_LiquidHeightsSharedRun(benchmark::State& state) {
  const ByteVec mh2o = qvt::fixtures::SharedLiquids(kQuestions, 255, 255, true);
  ByteVec work;
  ReportRatioToOnePass(
      state, [&] { work = mh2o; },
      [&] {
        uint32_t usable = 0;
        qvt::modern::adt::LiquidHeights heights(work);
        qvt::modern::assets::common::ByteWriter w(work);
        for (uint32_t q = 0; q < kQuestions; ++q) {
          if (q % 4 == 3) {
            const uint64_t at = kHeightsAt + 4 * uint64_t{(q * 7919u) % kHeights};
            w.PatchF32(at, (q / 4) % 2 != 0 ? 8192.0f : 1.0f);
            heights.Patched(at, 4);
          }
          usable += heights.Usable(kHeightsAt, kHeights) ? 1 : 0;
        }
        return usable;
      },
      [&] {
        uint32_t unusable = 0;
        for (uint32_t i = 0; i < kHeights; ++i) {
          const float h = LoadF32LE(mh2o.data() + kHeightsAt + 4 * i);
          unusable += !std::isfinite(h) || std::fabs(h) >= 4096.0f ? 1 : 0;
        }
        return unusable;
      });
}
BENCHMARK(BM_LiquidHeightsSharedRun)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- RangeBounds ---------------------------------------------------------------------------

constexpr uint32_t kPoints = 65536;
using Box = qvt::modern::assets::wmo::RangeBounds::Box;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Points spread over a few hundred units, every 97th with a NaN coordinate.
ByteVec Points() {
  std::vector<std::array<float, 3>> points(kPoints);
  for (uint32_t i = 0; i < kPoints; ++i) {
    points[i] = {static_cast<float>(i % 977) * 0.37f, static_cast<float>(i % 613) * -0.91f,
                 static_cast<float>(i % 101) * 2.5f};
    if (i % 97 == 96) points[i][i % 3] = std::numeric_limits<float>::quiet_NaN();
  }
  return qvt::fixtures::wmo::Vertices(points);
}

// The box of all points, leaving out those with a NaN coordinate: one scalar per bound, so
// that the compiler keeps them in registers.
Box PlainBox(const uint8_t* points) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  float loX = kInf, loY = kInf, loZ = kInf;
  float hiX = -kInf, hiY = -kInf, hiZ = -kInf;
  for (uint32_t i = 0; i < kPoints; ++i) {
    const uint8_t* p = points + 12 * i;
    const float x = LoadF32LE(p), y = LoadF32LE(p + 4), z = LoadF32LE(p + 8);
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) continue;
    loX = x < loX ? x : loX;
    loY = y < loY ? y : loY;
    loZ = z < loZ ? z : loZ;
    hiX = x > hiX ? x : hiX;
    hiY = y > hiY ? y : hiY;
    hiZ = z > hiZ ? z : hiZ;
  }
  return {{loX, loY, loZ}, {hiX, hiY, hiZ}};
}

void RangeBoundsRow(benchmark::State& state, const Ranges& ranges) {
  const ByteVec points = Points();
  ReportRatioToOnePass(
      state, [] {},
      [&] {
        std::pair<uint32_t, Box> foundAndLast{};
        qvt::modern::assets::wmo::RangeBounds bounds(points.data(), kPoints);
        for (const auto& [first, last] : ranges) {
          foundAndLast.first += bounds.Bounds(first, last, foundAndLast.second) ? 1 : 0;
        }
        return foundAndLast;
      },
      [&] { return PlainBox(points.data()); });
}

// ratio_to_one_pass: the structure (two walks, then a tree built from the points and a
// look-up per range) against one walk of the points; without it the ranges would be 200,000
// walks.
void BM_RangeBoundsSharedSpan(benchmark::State& state) {
  RangeBoundsRow(state, Ranges(200000, {0, kPoints - 1}));
}
BENCHMARK(BM_RangeBoundsSharedSpan)->Unit(benchmark::kMillisecond)->Iterations(20);

// 500 ranges that tile the points once, as the batches of a well-formed group do: every range
// is walked. ratio_to_one_pass: should be close to 1, the structure adding next to nothing to
// the walk itself.
void BM_RangeBoundsPartition(benchmark::State& state) {
  constexpr uint32_t kRanges = 500;
  Ranges ranges;
  for (uint32_t b = 0; b < kRanges; ++b) ranges.emplace_back(b * kPoints / kRanges, (b + 1) * kPoints / kRanges - 1);
  RangeBoundsRow(state, ranges);
}
BENCHMARK(BM_RangeBoundsPartition)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace
