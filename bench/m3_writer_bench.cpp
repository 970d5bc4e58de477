// M3 conversion back end: baking, the legacy model and skin writers, a whole conversion.
//
//   m3_bake_reference      the bare arithmetic of baking: per key a local matrix, the four
//                          Mat4 products and a decomposition over preallocated arrays
//   m3_bake                BakeSequences of 150 bones x 42 sequences x 3 tracks x 100 keys;
//                          counter x_reference = time over the bare loop's time
//   m3_write               BuildM2 + BuildSkin of that model (bytes = their output);
//                          counter x_memcpy = time over a copy of the output
//   m3_first_conversion    one whole conversion from the file's bytes, the first in the
//                          process: parse, mesh ribbons, bake, write both files

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/m3_writer.h"
#include "models/m2_build.h"
#include "models/m2_skin.h"
#include "models/m3_ribbons.h"
#include "models/srt.h"

namespace {

using namespace qvt::modern::assets::m3;
using qvt::modern::assets::common::Multiply;
using qvt::modern::assets::common::Quat;
using qvt::modern::assets::common::Vec3;
using qvt::fixtures::ByteVec;

// Parsed once from the benchmark file and shared by every benchmark below: the raw bytes, the
// model, the animation library and the sequence map.
struct Input {
  ByteVec file;
  Model model;
  AnimLib lib;
  std::vector<SeqMap> map;
};

ByteVec BenchFile() {
  qvt::fixtures::M3SampleOptions o;
  o.vertices = 20'000;
  o.regions = 40;
  o.bones = 150;
  o.sequences = 42;
  o.stcs = 42;
  o.keys = 100;
  return qvt::fixtures::M3SampleFile(o);
}

// Builds "Seq0:0,Seq1:1,...,Seq41:41," with a trailing comma, one entry for each of the 42
// sequences in BenchFile.
std::string BenchMap() {
  std::string map;
  for (int s = 0; s < 42; ++s) map += "Seq" + std::to_string(s) + ":" + std::to_string(s) + ",";
  return map;
}

// Built on the first call and never freed, so it outlives static destruction; the results of the
// three parse calls are not checked.
const Input& Bench() {
  static const Input* input = [] {
    auto* in = new Input;
    in->file = BenchFile();
    ParseModel(in->file.data(), in->file.size(), Mat4::Identity(), in->model);
    ParseAnimLib(in->file, in->lib);
    in->map = ParseSeqMap(BenchMap());
    return in;
  }();
  return *input;
}

// Sums the key times over every bone and sequence slot; a null slot counts as zero keys.
size_t KeyCount(const BakeResult& r) {
  size_t keys = 0;
  for (const auto& perSeq : r.boneKeys) {
    for (const auto& k : perSeq) keys += k ? k->times.size() : 0;
  }
  return keys;
}

// The same products and splits the baker makes, over arrays filled beforehand.
struct Bare {
  std::vector<Vec3> t, s;
  std::vector<Quat> q;
  std::vector<Vec3> outT, outS;
  std::vector<Quat> outQ;
  Mat4 pivotIn = Mat4::Identity(), inverseBind = Mat4::Identity(), parent = Mat4::Identity(),
       pivotOut = Mat4::Identity();

  // The quaternion (0, 0, 0.6, 0.8) has unit length, since 0.36 + 0.64 = 1, and the x of each
  // translation cycles through 0 to 6.
  explicit Bare(size_t n) : t(n), s(n), q(n), outT(n), outS(n), outQ(n) {
    for (size_t i = 0; i < n; ++i) {
      t[i] = {float(i % 7), 0.5f, 1.0f};
      s[i] = {1.0f, 1.0f, 1.0f};
      q[i] = {0.0f, 0.0f, 0.6f, 0.8f};
    }
    // Row 3 holds the translation, as Run sets l.at(3, r) from t, so the two pivots shift z by +2
    // and -2.
    pivotIn.at(3, 2) = 2.0f;
    pivotOut.at(3, 2) = -2.0f;
  }

  void Run() {
    for (size_t i = 0; i < t.size(); ++i) {
      Mat4 l = qvt::modern::assets::common::MatrixFromQuat(q[i]);
      for (size_t r = 0; r < 3; ++r) {
        // Each rotation row is scaled by its own scale component before the translation goes into
        // row 3.
        for (size_t c = 0; c < 3; ++c) l.at(r, c) *= s[i][r];
        l.at(3, r) = t[i][r];
      }
      // Chains pivotIn, inverseBind, the local matrix, parent and pivotOut; inverseBind and parent
      // stay identity.
      const Mat4 m = Multiply(Multiply(Multiply(Multiply(pivotIn, inverseBind), l), parent), pivotOut);
      qvt::modern::assets::common::DecomposeSRT(m, outS[i], outQ[i], outT[i]);
    }
    benchmark::DoNotOptimize(outQ.data());
    benchmark::ClobberMemory();
  }
};

// Wall time of a single call of body, in seconds.
template <typename Body>
double Seconds(Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bakes once and caches the key count, so that Bare is sized to the same number of keys the baker
// produces and items per second compare directly.
size_t BakedKeys() {
  static const size_t keys = [] {
    BakeResult r;
    BakeSequences(Bench().model, Bench().lib, Bench().map, Mat4::Identity(), r);
    return KeyCount(r);
  }();
  return keys;
}

void m3_bake_reference(benchmark::State& state) {
  Bare bare(BakedKeys());
  for (auto _ : state) bare.Run();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(BakedKeys()));
}
BENCHMARK(m3_bake_reference)->Unit(benchmark::kMillisecond);

void m3_bake(benchmark::State& state) {
  const Input& in = Bench();
  Bare bare(BakedKeys());
  double reference = 0;
  // The reference is the mean of 5 bare runs, taken before the timed loop starts.
  for (int i = 0; i < 5; ++i) reference += Seconds([&] { bare.Run(); }) / 5;
  double total = 0;
  for (auto _ : state) {
    BakeResult r;
    total += Seconds([&] {
      if (!BakeSequences(in.model, in.lib, in.map, Mat4::Identity(), r)) state.SkipWithError("no bake");
    });
    benchmark::DoNotOptimize(r.boneKeys.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(BakedKeys()));
  state.counters["keys"] = static_cast<double>(BakedKeys());
  // Mean bake time over mean bare time; for example 12 ms against 3 ms gives 4.
  state.counters["x_reference"] = total / static_cast<double>(state.iterations()) / reference;
}
BENCHMARK(m3_bake)->Unit(benchmark::kMillisecond);

void m3_write(benchmark::State& state) {
  const Input& in = Bench();
  BakeResult baked;
  // Baking happens once, outside the timed loop, so only BuildM2 and BuildSkin are measured.
  BakeSequences(in.model, in.lib, in.map, Mat4::Identity(), baked);
  std::vector<uint8_t> m2, skin;
  BuildM2(in.model, "bench", "Tex\\", baked, nullptr, m2, nullptr);
  BuildSkin(in.model, skin);
  // The sizes come from this first build; they set the bytes processed and the size of the copy
  // buffer.
  const size_t bytes = m2.size() + skin.size();
  std::vector<uint8_t> copy(bytes);
  // The copy reference is the mean of 20 copies of both outputs into one buffer.
  double reference = Seconds([&] {
    for (int i = 0; i < 20; ++i) {
      std::memcpy(copy.data(), m2.data(), m2.size());
      std::memcpy(copy.data() + m2.size(), skin.data(), skin.size());
      benchmark::ClobberMemory();
    }
  }) / 20;
  double total = 0;
  for (auto _ : state) {
    total += Seconds([&] {
      // m2 and skin are reused across iterations as the output buffers.
      BuildM2(in.model, "bench", "Tex\\", baked, nullptr, m2, nullptr);
      BuildSkin(in.model, skin);
    });
    benchmark::DoNotOptimize(m2.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / reference;
}
BENCHMARK(m3_write)->Unit(benchmark::kMillisecond);

void m3_first_conversion(benchmark::State& state) {
  // The file and map text are generated outside the loop; parsing through writing runs inside it,
  // on fresh objects each iteration.
  const ByteVec file = BenchFile();
  const std::string mapText = BenchMap();
  for (auto _ : state) {
    Model model;
    AnimLib lib;
    BakeResult baked;
    std::vector<uint8_t> m2, skin;
    ParseModel(file.data(), file.size(), Mat4::Identity(), model);
    RibbonsToMesh(model, 15.0f, 1.5f, 0.5f);
    ParseAnimLib(file, lib);
    // When BakeSequences fails, the conversion falls back to StaticBake instead of stopping.
    if (!BakeSequences(model, lib, ParseSeqMap(mapText), Mat4::Identity(), baked)) StaticBake(model, baked);
    BuildM2(model, "bench", "Tex\\", baked, nullptr, m2, nullptr);
    BuildSkin(model, skin);
    benchmark::DoNotOptimize(m2.data());
  }
}
// One iteration and one repetition make the figure a single conversion, with no warm-up of its
// own.
BENCHMARK(m3_first_conversion)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace
