// M3 reading: the model reader against a copy of the file, animation-track look-ups, and
// the worst case of region UV scaling.
//
//   m3_memcpy_model           copy of the 100,000-vertex model file (the reference)
//   m3_parse_model            ParseModel of that file: 100,000 vertices, 2,000 regions,
//                             500 bones; counter x_memcpy = time over the copy's time
//   m3_parse_overlapping/V/R  R regions each covering all V vertices, at two sizes (the
//                             larger twice the smaller): refused after counting what
//                             they cover, so x_memcpy stays flat between the two rows
//                             where walking them would double it
//   m3_map_lookup             plain hash look-ups, as many as the next one makes
//   m3_track_lookup           AnimLib::Track for 150 bones x 42 sequences x 3 tracks;
//                             counter x_map = time over the plain look-ups' time

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "fixtures/m3_writer.h"
#include "models/m3_anim_lib.h"
#include "models/m3_model.h"

namespace {

using namespace qvt::modern::assets::m3;
using qvt::fixtures::ByteVec;
using qvt::fixtures::M3SampleFile;
using qvt::fixtures::M3SampleOptions;

const ByteVec& ModelFile() {
  static const ByteVec* file = [] {
    M3SampleOptions o;
    o.vertices = 100'000;
    o.regions = 2'000;
    o.bones = 500;
    o.sequences = 1;
    o.stcs = 1;
    o.keys = 2;
    return new ByteVec(M3SampleFile(o));
  }();
  return *file;
}

ByteVec OverlappingFile(uint32_t vertices, uint32_t regions) {
  M3SampleOptions o;
  o.vertices = vertices;
  o.regions = regions;
  o.regionSpan = vertices;
  o.bones = 10;
  return M3SampleFile(o);
}

const AnimLib& Library() {
  static const AnimLib* lib = [] {
    M3SampleOptions o;
    o.vertices = 3;
    o.regions = 1;
    o.bones = 150;
    o.sequences = 42;
    o.stcs = 42;
    o.keys = 30;
    auto* l = new AnimLib;
    ParseAnimLib(M3SampleFile(o), *l);
    return l;
  }();
  return *lib;
}

template <typename Body>
double SecondsPerRun(Body body, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

double MemcpySeconds(const ByteVec& file) {
  ByteVec copy(file.size());
  return SecondsPerRun(
      [&] {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      },
      200);
}

void Parse(benchmark::State& state, const ByteVec& file, bool parses = true) {
  const double reference = MemcpySeconds(file);
  const Mat4 import = Mat4::Identity();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Model model;
    if (ParseModel(file.data(), file.size(), import, model) != parses) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(model.vertices.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
  state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / reference;
}

void m3_memcpy_model(benchmark::State& state) {
  const ByteVec& file = ModelFile();
  ByteVec copy(file.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), file.data(), file.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(m3_memcpy_model)->Unit(benchmark::kMicrosecond);

void m3_parse_model(benchmark::State& state) { Parse(state, ModelFile()); }
BENCHMARK(m3_parse_model)->Unit(benchmark::kMicrosecond);

void m3_parse_overlapping(benchmark::State& state) {
  const ByteVec file =
      OverlappingFile(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  Parse(state, file, false);
}
BENCHMARK(m3_parse_overlapping)->Args({32'768, 10'000})->Args({65'536, 20'000})->Unit(benchmark::kMicrosecond);

// Every look-up the baker makes: per sequence, per bone, its three tracks in the
// sequence's STC records.
size_t AllTracks(const AnimLib& lib) {
  size_t found = 0;
  LibTrack track;
  for (const LibSeq& seq : lib.seqs) {
    for (const auto& [name, bone] : lib.bones) {
      for (uint32_t stc : seq.stcIndices) {
        found += lib.Track(stc, bone.translationAnimId, 2, 12, track);
        found += lib.Track(stc, bone.rotationAnimId, 3, 16, track);
        found += lib.Track(stc, bone.scaleAnimId, 2, 12, track);
      }
    }
  }
  return found;
}

size_t AllMapLookups(const AnimLib& lib) {
  size_t found = 0;
  for (const LibSeq& seq : lib.seqs) {
    for (const auto& [name, bone] : lib.bones) {
      for (uint32_t stc : seq.stcIndices) {
        const auto& refs = lib.stcs[stc].animRefs;
        for (uint32_t id : {bone.translationAnimId, bone.rotationAnimId, bone.scaleAnimId}) {
          const auto it = refs.find(id);
          found += it != refs.end() && it->second != 0;
        }
      }
    }
  }
  return found;
}

constexpr int64_t kLookups = 150 * 42 * 3;

void m3_map_lookup(benchmark::State& state) {
  const AnimLib& lib = Library();
  for (auto _ : state) benchmark::DoNotOptimize(AllMapLookups(lib));
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(m3_map_lookup)->Unit(benchmark::kMicrosecond);

void m3_track_lookup(benchmark::State& state) {
  const AnimLib& lib = Library();
  if (AllTracks(lib) != static_cast<size_t>(kLookups)) state.SkipWithError("tracks missing");
  const double reference =
      SecondsPerRun([&] { benchmark::DoNotOptimize(AllMapLookups(lib)); }, 200);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(AllTracks(lib));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["ns_per_lookup"] =
      total / static_cast<double>(state.iterations()) / kLookups * 1e9;
  state.counters["x_map"] = total / static_cast<double>(state.iterations()) / reference;
}
BENCHMARK(m3_track_lookup)->Unit(benchmark::kMicrosecond);

}  // namespace
