// The format kit's cost over raw loads, on the walk every terrain reader does.
//
//   format_kit_walk       a 2 MB terrain-like tile (top-level chunks, 256 MCNK with
//                         sub-chunks) walked with ChunkWalker and ByteReader: every chunk
//                         header, the MCNK headers, the heights and the layer records read
//   format_kit_raw_walk   the same walk with memcpy loads and hand-written bounds checks
//   format_kit_ratio      both walks in turn, many rounds; counter kit_over_raw is the median
//                         of the per-round time ratios (goal: at most 1.1)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "formats/byte_reader.h"
#include "formats/chunk_reader.h"
#include "platform/clock.h"

namespace {

using qvt::fixtures::ByteVec;
using qvt::fixtures::ChunkFileBuilder;
using qvt::fixtures::Payload;
using qvt::modern::assets::common::ByteReader;
using qvt::modern::assets::common::ByteView;
using qvt::modern::assets::common::Chunk;
using qvt::modern::assets::common::ChunkWalker;
using qvt::modern::assets::common::ReversedTag;

constexpr uint32_t kMcnk = ReversedTag("MCNK");
constexpr uint32_t kMcvt = ReversedTag("MCVT");
constexpr uint32_t kMcly = ReversedTag("MCLY");
constexpr uint32_t kMcnkHeaderSize = 128;
constexpr uint32_t kHeights = 145;
constexpr uint32_t kLayerSize = 16;

// One map chunk: a 128-byte header, then heights, normals, four texture layers, references,
// alpha maps and a shadow map, about 8 KB.
ByteVec MapChunk(uint32_t index) {
  Payload header;
  header.U32(0x2).U32(index % 16).U32(index / 16).U32(4).Zeros(kMcnkHeaderSize - 16);
  Payload heights;
  for (uint32_t i = 0; i < kHeights; ++i) heights.F32(static_cast<float>(index + i) * 0.25f);
  Payload layers;
  for (uint32_t i = 0; i < 4; ++i) layers.U32(i).U32(i == 0 ? 0 : 0x100).U32(i * 2048).U32(0);
  ChunkFileBuilder sub;
  sub.Add("MCVT", heights);
  sub.Add("MCNR", Payload().Zeros(448 + 13));
  sub.Add("MCLY", layers);
  sub.Add("MCRF", Payload().U32(0).U32(1));
  sub.Add("MCAL", Payload().Zeros(3 * 2048));
  sub.Add("MCSH", Payload().Zeros(512));
  sub.Add("MCSE", Payload());
  ByteVec chunk = header.Bytes();
  const ByteVec rest = sub.Build();
  chunk.insert(chunk.end(), rest.begin(), rest.end());
  return chunk;
}

const ByteVec& Tile() {
  static const ByteVec* tile = [] {
    ChunkFileBuilder file;
    file.Add("MVER", Payload().U32(18));
    file.Add("MHDR", Payload().Zeros(64));
    file.Add("MCIN", Payload().Zeros(256 * 16));
    Payload names;
    for (int i = 0; i < 40; ++i) names.Text("Tileset\\Demo01\\Demo01Grass01.blp");
    file.Add("MTEX", names);
    file.Add("MMDX", Payload().Text("World\\Tree.m2"));
    for (uint32_t i = 0; i < 256; ++i) file.Add("MCNK", MapChunk(i));
    file.Add("MFBO", Payload().Zeros(36));
    return new ByteVec(file.Build());
  }();
  return *tile;
}

// What both walks compute: a sum over every chunk header, MCNK header, height and layer.
struct Sum {
  uint64_t value = 0;
  void Add(uint64_t v) { value = value * 31 + v; }
};

void KitMapChunk(ByteView payload, Sum& sum) {
  ByteReader header(payload);
  sum.Add(header.U32());  // flags
  sum.Add(header.U32());  // index x
  sum.Add(header.U32());  // index y
  sum.Add(header.U32());  // layer count
  if (header.Failed() || payload.size() < kMcnkHeaderSize) return;
  ChunkWalker walker(payload.subspan(kMcnkHeaderSize));
  for (Chunk c; walker.Next(c);) {
    sum.Add(c.tag ^ c.payload.size());
    if (c.tag == kMcvt) {
      ByteReader heights(c.payload);
      for (uint32_t i = 0; i < kHeights; ++i) sum.Add(heights.U32());
    } else if (c.tag == kMcly) {
      ByteReader layers(c.payload);
      for (uint64_t n = c.payload.size() / kLayerSize; n > 0; --n) {
        sum.Add(layers.U32());
        sum.Add(layers.U32());
        sum.Add(layers.U32());
        layers.Skip(4);
      }
    }
  }
}

uint64_t KitWalk(ByteView file) {
  Sum sum;
  ChunkWalker walker(file);
  for (Chunk c; walker.Next(c);) {
    sum.Add(c.tag ^ c.payload.size());
    if (c.tag == kMcnk) KitMapChunk(c.payload, sum);
  }
  return sum.value;
}

uint32_t RawU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // little-endian host
  return v;
}

void RawMapChunk(const uint8_t* payload, uint64_t size, Sum& sum) {
  if (size < 16) return;
  for (int i = 0; i < 4; ++i) sum.Add(RawU32(payload + 4 * i));
  if (size < kMcnkHeaderSize) return;
  const uint8_t* sub = payload + kMcnkHeaderSize;
  const uint64_t subSize = size - kMcnkHeaderSize;
  uint64_t at = 0;
  while (subSize - at >= 8) {
    const uint32_t tag = RawU32(sub + at);
    const uint64_t length = RawU32(sub + at + 4);
    if (length > subSize - at - 8) break;
    const uint8_t* body = sub + at + 8;
    sum.Add(tag ^ length);
    if (tag == kMcvt) {
      if (length >= 4ull * kHeights) {
        for (uint32_t i = 0; i < kHeights; ++i) sum.Add(RawU32(body + 4 * i));
      } else {
        for (uint32_t i = 0; i < kHeights; ++i) sum.Add(4ull * (i + 1) <= length ? RawU32(body + 4 * i) : 0);
      }
    } else if (tag == kMcly) {
      for (uint64_t n = 0; n < length / kLayerSize; ++n) {
        const uint8_t* layer = body + n * kLayerSize;
        sum.Add(RawU32(layer));
        sum.Add(RawU32(layer + 4));
        sum.Add(RawU32(layer + 8));
      }
    }
    at += 8 + length;
  }
}

uint64_t RawWalk(ByteView file) {
  Sum sum;
  const uint8_t* data = file.data();
  const uint64_t size = file.size();
  uint64_t at = 0;
  while (size - at >= 8) {
    const uint32_t tag = RawU32(data + at);
    const uint64_t length = RawU32(data + at + 4);
    if (length > size - at - 8) break;
    sum.Add(tag ^ length);
    if (tag == kMcnk) RawMapChunk(data + at + 8, length, sum);
    at += 8 + length;
  }
  return sum.value;
}

bool SameResult() {
  static const bool same = KitWalk(Tile()) == RawWalk(Tile());
  return same;
}

template <uint64_t (*Walk)(ByteView)>
void Run(benchmark::State& state) {
  const ByteVec& tile = Tile();
  if (!SameResult()) {
    state.SkipWithError("the walks disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Walk(tile));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(tile.size()));
}

void format_kit_walk(benchmark::State& state) { Run<&KitWalk>(state); }
void format_kit_raw_walk(benchmark::State& state) { Run<&RawWalk>(state); }

// Rounds of each walk back to back, so that both see the same load on the machine.
void format_kit_ratio(benchmark::State& state) {
  using qvt::platform::PerformanceCounter;
  constexpr int kWalksPerRound = 8;
  const ByteVec& tile = Tile();
  if (!SameResult()) {
    state.SkipWithError("the walks disagree");
    return;
  }
  std::vector<double> ratios;
  for (auto _ : state) {
    const uint64_t t0 = PerformanceCounter();
    for (int i = 0; i < kWalksPerRound; ++i) benchmark::DoNotOptimize(KitWalk(tile));
    const uint64_t t1 = PerformanceCounter();
    for (int i = 0; i < kWalksPerRound; ++i) benchmark::DoNotOptimize(RawWalk(tile));
    const uint64_t t2 = PerformanceCounter();
    ratios.push_back(static_cast<double>(t1 - t0) / static_cast<double>(std::max<uint64_t>(t2 - t1, 1)));
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["kit_over_raw"] = ratios[ratios.size() / 2];
  state.counters["tile_bytes"] = static_cast<double>(tile.size());
}

}  // namespace

BENCHMARK(format_kit_walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(format_kit_raw_walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(format_kit_ratio)->Iterations(300)->Unit(benchmark::kMillisecond);
