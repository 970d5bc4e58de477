// The "modern-m2" conversion of a large synthetic MD21 model against a memcpy of its image
// (the floor of any conversion that produces a new buffer), the lookup repointing of
// animations::Fix at two sizes (per-sequence cost must stay flat), and the first call of the
// transform on a fresh thread (which mounts that thread's store) against later calls, the
// "modern-anim" unwrapping of a 4 MiB ".anim" record against a memcpy of its payload, and
// the downport of images whose emitters all share one compressed-gravity track (400 and
// 4,000 emitters, 4,096 x 4,096 entries and keys) per input byte.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/log.h"
#include "core/registry.h"
#include "fixtures/client_folder.h"
#include "fixtures/m2_builder.h"
#include "fixtures/m2_sample.h"
#include "formats/m2_layout.h"
#include "models/anim_host.h"
#include "models/m2_downport.h"
#include "models/m2_downport_steps.h"
#include "models/md21_dechunk.h"
#include "models/modern_m2_register.h"

namespace {

namespace m2 = qvt::modern::assets::m2;
using qvt::fixtures::ByteVec;
using Clock = std::chrono::steady_clock;

bool FakeResolve(uint32_t id, std::string& path) {
  path = "Creature\\Bench\\Texture" + std::to_string(id) + ".blp";
  return true;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The transform's steps on one file, with the ".skel" bytes already in memory.
bool ConvertMd21(const ByteVec& file, const ByteVec& skel, ByteVec& output) {
  ByteVec work;
  return m2::md21::Dechunk(file, FakeResolve, work) &&
         qvt::scripts::hostext::modern_m2::FinishMd21(work, skel, output);
}

void BM_ModernM2VersusMemcpy(benchmark::State& state) {
  qvt::log::SetMinLevel(qvt::log::Level::Off);
  qvt::fixtures::ModernModelSpec spec;
  spec.particles = 1000;
  spec.cameras = 100;
  spec.sequences = 500;
  spec.sequenceLookup = 600;
  spec.textures = 50;
  spec.minSize = 5 << 20;
  const ByteVec image = qvt::fixtures::BuildModernImage(spec);
  std::vector<uint32_t> ids(50);
  for (uint32_t i = 0; i < 50; ++i) ids[i] = 1000 + i;
  const ByteVec file = qvt::fixtures::BuildMd21(image, ids);
  const ByteVec skel = qvt::fixtures::BuildSampleCreature().skel;

  Clock::duration transform{};
  Clock::duration copy{};
  ByteVec output;
  ByteVec copied;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!ConvertMd21(file, skel, output)) state.SkipWithError("not converted");
    const auto t1 = Clock::now();
    copied.resize(image.size());
    std::memcpy(copied.data(), file.data() + 8, image.size());
    benchmark::DoNotOptimize(copied.data());
    const auto t2 = Clock::now();
    transform += t1 - t0;
    copy += t2 - t1;
    ByteVec().swap(copied);  // both start from a fresh allocation
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["transform_ms"] = Seconds(transform) * 1e3 / n;
  state.counters["memcpy_ms"] = Seconds(copy) * 1e3 / n;
  state.counters["ratio"] = Seconds(transform) / Seconds(copy);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_ModernM2VersusMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The unwrapping copies the payload once into the output, so a memcpy of the payload into a
// reused buffer is its floor.
void BM_ModernAnimVersusMemcpy(benchmark::State& state) {
  qvt::log::SetMinLevel(qvt::log::Level::Off);
  constexpr uint32_t kPayload = 4u << 20;
  ByteVec file = {'A', 'F', 'M', '2', 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(kPayload >> (8 * i));
  file.resize(8 + kPayload, 0x5a);
  Clock::duration transform{};
  Clock::duration copy{};
  ByteVec output;
  ByteVec copied(kPayload);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!qvt::scripts::hostext::modern_anim::TransformAnim("Creature\\Bench\\Bench0000-00.anim",
                                                          file, output)) {
      state.SkipWithError("not unwrapped");
    }
    benchmark::DoNotOptimize(output.data());
    const auto t1 = Clock::now();
    std::memcpy(copied.data(), file.data() + 8, kPayload);
    benchmark::DoNotOptimize(copied.data());
    transform += t1 - t0;
    copy += Clock::now() - t1;
  }
  state.counters["ratio"] = Seconds(transform) / Seconds(copy);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_ModernAnimVersusMemcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// An image whose sequences all need remapping, and whose lookup sends every one through the
// search for the first entry holding the previous index.
ByteVec RemapImage(uint32_t sequences) {
  qvt::fixtures::Md20Builder b(274);
  b.SetArrayRef(qvt::structure::m2::header::kTextureUnitLookup, 1, 0x130);
  qvt::fixtures::Payload records;
  for (uint32_t i = 0; i < sequences; ++i) records.Raw(qvt::fixtures::ModernSequence(i % 2 ? 548 : 574, 0x20));
  b.SetArray(qvt::structure::m2::header::kSequences, sequences, records);
  ByteVec lookup(65536 * 2, 0);
  for (uint32_t k = 0; k < 65536; ++k) qvt::structure::m2::StoreU16LE(lookup.data() + 2 * k, static_cast<uint16_t>(k));
  b.SetArray(qvt::structure::m2::header::kSequenceLookup, 65536, lookup);
  return b.Bytes();
}

double SecondsPerSequence(uint32_t sequences, int rounds) {
  const ByteVec image = RemapImage(sequences);
  Clock::duration total{};
  for (int r = 0; r < rounds; ++r) {
    ByteVec work = image;
    const auto t0 = Clock::now();
    m2::animations::Fix(qvt::structure::m2::M2Header{work.data()}, static_cast<uint32_t>(work.size()));
    total += Clock::now() - t0;
    benchmark::DoNotOptimize(work.data());
  }
  return Seconds(total) / rounds / sequences;
}

void BM_AnimationsFixIsLinear(benchmark::State& state) {
  double small = 0;
  double large = 0;
  for (auto _ : state) {
    small = SecondsPerSequence(100, 20);
    large = SecondsPerSequence(10000, 5);
  }
  state.counters["ns_per_seq_100"] = small * 1e9;
  state.counters["ns_per_seq_10000"] = large * 1e9;
  state.counters["ratio"] = large / small;
}
BENCHMARK(BM_AnimationsFixIsLinear)->Unit(benchmark::kMillisecond)->Iterations(3);

// The real transform on fresh threads: the first call mounts the thread's store from a
// sample client folder, the second finds it mounted.
void BM_FirstCallVersusSteadyState(benchmark::State& state) {
  static bool ready = false;
  static std::string root;
  if (!ready) {
    ready = true;
    root = "/tmp/qvt_m2_bench_client";
    const qvt::fixtures::ClientFolder client(root);
    const ByteVec skel = qvt::fixtures::BuildSampleCreature().skel;
    client.AddLooseFile("patch-5.mpq", "Creature\\Foo\\Foo.skel", std::string(skel.begin(), skel.end()));
    qvt::host::SetClientRoot(root);
  }
  const ByteVec file = qvt::fixtures::BuildSampleCreature().md21;
  Clock::duration first{};
  Clock::duration steady{};
  for (auto _ : state) {
    std::thread([&] {
      ByteVec out;
      const auto t0 = Clock::now();
      qvt::scripts::hostext::modern_m2::Transform("Creature\\Foo\\Foo.m2", file, out);
      const auto t1 = Clock::now();
      qvt::scripts::hostext::modern_m2::Transform("Creature\\Foo\\Foo.m2", file, out);
      const auto t2 = Clock::now();
      first += t1 - t0;
      steady += t2 - t1;
    }).join();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_us"] = Seconds(first) * 1e6 / n;
  state.counters["steady_us"] = Seconds(steady) * 1e6 / n;
  state.counters["ratio"] = Seconds(first) / Seconds(steady);
}
BENCHMARK(BM_FirstCallVersusSteadyState)->Unit(benchmark::kMicrosecond)->Iterations(50)->UseRealTime();

void BM_SharedGravityPerByte(benchmark::State& state) {
  const ByteVec small = qvt::fixtures::SharedGravityImage(400, 4096, 4096);
  const ByteVec large = qvt::fixtures::SharedGravityImage(4000, 4096, 4096);
  qvt::bench::ReportPerByteAtTwoSizes(state, small, 10, large, 2, [](const ByteVec& image) {
    ByteVec work = image;
    work.resize(m2::downport::WorkSize(image.data(), image.size()));
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(m2::downport::ProcessInPlace(work.data(), image.size(), work.size()));
    return Seconds(Clock::now() - t0);
  });
}
BENCHMARK(BM_SharedGravityPerByte)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
