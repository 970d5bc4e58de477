// Terrain translation speed: the split-tile merge of a full synthetic tile, alpha decoding
// per stream shape and the placement rebuild, each with a ratio to a reference measured in
// the same run (memcpy of the bytes produced); and the liquid patching of MH2O data whose
// 256 headers all name the same instances, 4,000 instances of 6,561 shared heights against
// 40,000 of 65,536, per input byte (ratio_large_to_small: 1 means the time grows with the data, not
// with the times instances and heights are named).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "world/adt_alpha.h"
#include "world/adt_liquids.h"
#include "world/adt_merge.h"
#include "world/adt_placements.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvt::bench::ThreadSeconds;
using qvt::modern::adt::ResolveCtx;
const ResolveCtx kResolver{qvt::fixtures::FixtureResolve, nullptr};

// Seconds per memcpy of `size` bytes, measured over enough rounds to be stable.
double MemcpySeconds(size_t size) {
  Bytes from(size, 0x5A), to(size);
  int rounds = 0;
  const double start = ThreadSeconds();
  double now = start;
  do {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    from[static_cast<size_t>(rounds) % size] ^= 1;
    ++rounds;
    now = ThreadSeconds();
  } while (now - start < 0.2);
  return (now - start) / rounds;
}

void ReportAgainstMemcpy(benchmark::State& state, double seconds, size_t bytes) {
  const double perIteration = seconds / static_cast<double>(state.iterations());
  const double reference = MemcpySeconds(bytes);
  state.counters["ms"] = perIteration * 1e3;
  state.counters["memcpy_ms"] = reference * 1e3;
  state.counters["x_memcpy"] = perIteration / reference;
  state.counters["out_MBps"] = static_cast<double>(bytes) / perIteration / 1e6;
}

void MergeTile(benchmark::State& state, uint32_t layers, uint32_t doodads) {
  qvt::fixtures::SplitTileOptions o;
  o.minLayers = o.maxLayers = layers;
  o.encoding = qvt::fixtures::AlphaEncoding::kRle;
  o.doodads = doodads;
  o.distinctDoodads = 800;
  o.liquidInstances = 1;
  const qvt::fixtures::SplitTile tile = qvt::fixtures::MakeSplitTile(o);
  // One merge before the timed ones: the first touch of a fresh 6 MB output costs page faults
  // (tens of ms on this VM) that the memcpy reference, run on touched buffers, does not pay.
  // It is reported apart as first_ms.
  Bytes out;
  const double first = ThreadSeconds();
  if (!qvt::modern::adt::MergeSplitAdt(tile.root, tile.tex, tile.obj, out, "bench.adt", kResolver)) {
    state.SkipWithError("merge declined");
    return;
  }
  state.counters["first_ms"] = (ThreadSeconds() - first) * 1e3;
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    if (!qvt::modern::adt::MergeSplitAdt(tile.root, tile.tex, tile.obj, out, "bench.adt", kResolver)) {
      state.SkipWithError("merge declined");
      return;
    }
    seconds += ThreadSeconds() - t0;
    benchmark::DoNotOptimize(out.data());
  }
  ReportAgainstMemcpy(state, seconds, out.size());
}

// 4 + 4 layers per map chunk, run-length alpha, 3,000 placements of 800 models, 256 liquids.
void BM_MergeFullTile(benchmark::State& state) { MergeTile(state, 8, 3000); }
BENCHMARK(BM_MergeFullTile)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_MergeThreeLayerTile(benchmark::State& state) { MergeTile(state, 3, 3000); }
BENCHMARK(BM_MergeThreeLayerTile)->Unit(benchmark::kMillisecond)->Iterations(100);

// One tile's 768 layers of alpha in one stream shape.
enum Shape { kLongFills, kShortFills, kCopies, kMixed };

std::vector<Bytes> Streams(Shape shape) {
  std::vector<Bytes> streams;
  uint32_t x = 12345;
  const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (int layer = 0; layer < 768; ++layer) {
    Bytes cells(4096);
    for (size_t at = 0; at < cells.size();) {
      size_t run = 0;
      switch (shape) {
        case kLongFills: run = 200 + next() % 1000; break;
        case kShortFills: run = 1 + next() % 16; break;
        case kCopies: run = 1; break;
        case kMixed: run = next() % 3 == 0 ? 1 + next() % 300 : 1; break;
      }
      const auto value = static_cast<uint8_t>(next() >> 24);
      for (size_t i = 0; i < run && at < cells.size(); ++i, ++at) {
        cells[at] = run == 1 ? static_cast<uint8_t>(next() >> 24) : value;
      }
    }
    streams.push_back(qvt::fixtures::EncodeAlphaRle(cells));
  }
  return streams;
}

void BM_DecodeAlphaTile(benchmark::State& state) {
  const std::vector<Bytes> streams = Streams(static_cast<Shape>(state.range(0)));
  Bytes decoded(streams.size() * 4096);
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    for (size_t i = 0; i < streams.size(); ++i) {
      qvt::modern::adt::decodeAlphaStage(streams[i].data(), static_cast<uint32_t>(streams[i].size()), true,
                                         decoded.data() + 4096 * i);
    }
    seconds += ThreadSeconds() - t0;
    benchmark::DoNotOptimize(decoded.data());
    benchmark::ClobberMemory();
  }
  ReportAgainstMemcpy(state, seconds, decoded.size());
}
BENCHMARK(BM_DecodeAlphaTile)
    ->ArgName("shape_long_short_copy_mixed")
    ->DenseRange(kLongFills, kMixed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// The placement rebuild at 800 distinct models: time per entry stays flat as entries grow.
void BM_RebuildPlacements(benchmark::State& state) {
  const auto entries = static_cast<uint32_t>(state.range(0));
  qvt::fixtures::Payload mddf;
  for (uint32_t k = 0; k < entries; ++k) mddf.U32(200000 + (k * 7919) % 800).Zeros(30).U16(0xFFFF);
  const Bytes& data = mddf.Bytes();
  for (auto _ : state) {
    auto result = qvt::modern::adt::rebuildFdidPlacements(data.data(), static_cast<uint32_t>(data.size()), 36, 34,
                                                          0x0007, "missing.m2", kResolver);
    benchmark::DoNotOptimize(result.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_RebuildPlacements)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_SharedLiquidsPerByte(benchmark::State& state) {
  const Bytes small = qvt::fixtures::SharedLiquids(4000, 80, 80, true);
  const Bytes large = qvt::fixtures::SharedLiquids(40000, 255, 255, true);
  qvt::bench::ReportPerByteAtTwoSizes(state, small, 10, large, 2, [](const Bytes& mh2o) {
    Bytes work = mh2o;
    const double t0 = ThreadSeconds();
    qvt::modern::adt::PatchLiquids(work);
    const double seconds = ThreadSeconds() - t0;
    benchmark::DoNotOptimize(work.data());
    return seconds;
  });
}
BENCHMARK(BM_SharedLiquidsPerByte)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
