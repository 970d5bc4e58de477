// WMO translation speed against references measured in the same run:
// - a group of 65,536 vertices and 500 batches that partition them, every box recomputed,
//   against memcpy of the same group (ratio_to_memcpy);
// - groups whose batches all span every vertex with a zero box, 6,554 vertices and 20,000
//   batches against 65,536 and 200,000, per input byte (ratio_large_to_small: 1 means the
//   time grows with the group, not with batches x vertices);
// - a root with FileDataID textures and doodads, 5,000 materials and 40,000 MODI entries,
//   per material against the same root at 50 materials and 400 entries (ratio_large_to_small:
//   1 means the time per material does not grow with the root).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/log.h"
#include "fixtures/wmo_builder.h"
#include "platform/clock.h"
#include "world/wmo_group.h"
#include "world/wmo_root.h"

namespace {

using namespace qvt::fixtures::wmo;
using qvt::fixtures::ByteVec;

double Seconds(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(qvt::platform::PerformanceFrequency());
}

ByteVec LargeGroup() {
  constexpr uint32_t kVertexCount = 65536;
  constexpr uint32_t kBatchCount = 500;
  std::vector<std::array<float, 3>> vertices(kVertexCount);
  for (uint32_t i = 0; i < kVertexCount; ++i) {
    vertices[i] = {static_cast<float>(i % 977) * 0.37f, static_cast<float>(i % 613) * -0.91f,
                   static_cast<float>(i % 101) * 2.5f};
  }
  std::vector<Chunk> chunks = LegacyGroupChunks(vertices);
  std::vector<Batch> batches;
  for (uint32_t b = 0; b < kBatchCount; ++b) {
    // Flag 0x02: the material sits in the box, which is always recomputed.
    batches.push_back({.box = {0, 0, 0, 0, 0, static_cast<int16_t>(b % 16)},
                       .firstVertex = static_cast<uint16_t>(b * kVertexCount / kBatchCount),
                       .lastVertex = static_cast<uint16_t>((b + 1) * kVertexCount / kBatchCount - 1),
                       .flags = 0x02});
  }
  chunks[5] = {"MOBA", Batches(batches)};
  chunks.push_back({"MOCV", Colors(std::vector<std::array<uint8_t, 4>>(kVertexCount, {230, 230, 230, 255}))});
  chunks.push_back({"MOGX", ByteVec(4, 0)});
  return Group({.flags = 0x8, .batchCount = kBatchCount}, chunks);
}

void BM_GroupAgainstMemcpy(benchmark::State& state) {
  const ByteVec group = LargeGroup();
  ByteVec out;
  ByteVec copy(group.size());
  uint64_t translateTicks = 0;
  uint64_t copyTicks = 0;
  for (auto _ : state) {
    const uint64_t t0 = qvt::platform::PerformanceCounter();
    const bool changed = qvt::modern::assets::wmo::TranslateWmoGroup(group, out);
    const uint64_t t1 = qvt::platform::PerformanceCounter();
    std::memcpy(copy.data(), group.data(), group.size());
    benchmark::ClobberMemory();
    const uint64_t t2 = qvt::platform::PerformanceCounter();
    benchmark::DoNotOptimize(changed);
    translateTicks += t1 - t0;
    copyTicks += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["group_us"] = Seconds(translateTicks) * 1e6 / n;
  state.counters["memcpy_us"] = Seconds(copyTicks) * 1e6 / n;
  state.counters["ratio_to_memcpy"] = static_cast<double>(translateTicks) / static_cast<double>(copyTicks);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * group.size()));
}
BENCHMARK(BM_GroupAgainstMemcpy)->Unit(benchmark::kMicrosecond);

void BM_OverlappingBatchesPerByte(benchmark::State& state) {
  const ByteVec small = OverlappingBatchGroup(6554, 20000);
  const ByteVec large = OverlappingBatchGroup(65536, 200000);
  ByteVec out;
  qvt::bench::ReportPerByteAtTwoSizes(state, small, 10, large, 1, [&out](const ByteVec& group) {
    const uint64_t t0 = qvt::platform::PerformanceCounter();
    benchmark::DoNotOptimize(qvt::modern::assets::wmo::TranslateWmoGroup(group, out));
    return Seconds(qvt::platform::PerformanceCounter() - t0);
  });
}
BENCHMARK(BM_OverlappingBatchesPerByte)->Unit(benchmark::kMillisecond)->Iterations(3);

bool PathOf(void*, uint32_t fileDataId, std::string& path) {
  path = (fileDataId >= 1000000 ? "world\\doodad\\d" : "world\\texture\\t") + std::to_string(fileDataId) +
         (fileDataId >= 1000000 ? ".m2" : ".blp");
  return true;
}

// Every material names two textures of its own; MODI names distinct models, each used by
// one definition.
ByteVec FileDataIdRoot(uint32_t materials, uint32_t doodads) {
  std::vector<Material> mats;
  for (uint32_t i = 0; i < materials; ++i) {
    mats.push_back({.shader = i % 30, .texture1 = 100000 + 2 * i, .texture2 = 100001 + 2 * i, .tail = 1});
  }
  std::vector<uint32_t> ids;
  std::vector<uint32_t> defs;
  for (uint32_t i = 0; i < doodads; ++i) {
    ids.push_back(1000000 + i);
    defs.push_back(i);
  }
  return Root({{"MOHD", RootHeader()}, {"MOMT", Materials(mats)}, {"MODI", U32s(ids)}, {"MODD", DoodadDefs(defs)},
               {"GFID", U32s({1})}});
}

void BM_RootPerMaterial(benchmark::State& state) {
  qvt::log::SetMinLevel(qvt::log::Level::Off);
  constexpr uint32_t kScale = 100;
  const ByteVec small = FileDataIdRoot(50, 400);
  const ByteVec large = FileDataIdRoot(50 * kScale, 400 * kScale);
  const qvt::modern::assets::wmo::ResolveCtx ctx{&PathOf, nullptr};
  ByteVec out;
  uint64_t smallTicks = 0;
  uint64_t largeTicks = 0;
  for (auto _ : state) {
    const uint64_t t0 = qvt::platform::PerformanceCounter();
    for (uint32_t i = 0; i < kScale; ++i) benchmark::DoNotOptimize(qvt::modern::assets::wmo::TranslateWmoRoot(small, ctx, out));
    const uint64_t t1 = qvt::platform::PerformanceCounter();
    benchmark::DoNotOptimize(qvt::modern::assets::wmo::TranslateWmoRoot(large, ctx, out));
    const uint64_t t2 = qvt::platform::PerformanceCounter();
    smallTicks += t1 - t0;
    largeTicks += t2 - t1;
  }
  const double materials = static_cast<double>(state.iterations()) * 50 * kScale;
  state.counters["small_ns_per_material"] = Seconds(smallTicks) * 1e9 / materials;
  state.counters["large_ns_per_material"] = Seconds(largeTicks) * 1e9 / materials;
  state.counters["ratio_large_to_small"] = static_cast<double>(largeTicks) / static_cast<double>(smallTicks);
}
BENCHMARK(BM_RootPerMaterial)->Unit(benchmark::kMillisecond);

}  // namespace
