// The texture path: the DXT5 block compressor and the BGRA transcoder in Mpix/s against
// stb_dxt (default and high quality) and libsquish (range fit) on the same blocks in the
// same run; image quality after decoding with libsquish for information; the mip cap and
// the DDS copy path against memcpy of the bytes they keep; the latency of one uncached
// 2048 x 2048 BGRA texture of 12 levels.

#include <benchmark/benchmark.h>
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/blp_writer.h"
#include "fixtures/dds_writer.h"
#include "textures/blp2_header.h"
#include "textures/blp_transcode.h"
#include "textures/dds_to_blp.h"
#include "textures/dxt5_block.h"

namespace {

namespace blp = qvt::modern::assets::textures::blp;
using Bytes = std::vector<uint8_t>;

// Each corpus image is kSide pixels square; at 1024 that gives (1024 / 4)^2 = 65,536 blocks of 4 x
// 4 pixels, each 64 bytes of RGBA going in and 16 bytes of DXT5 coming out, so one encoder pass
// covers 1,048,576 pixels.
constexpr uint32_t kSide = 1024;
constexpr size_t kBlocks = (kSide / 4) * (kSide / 4);

// Both buffers hold the same pixels in two layouts; encoders read `blocks` so that each call gets
// its 16 pixels as one contiguous run of 64 bytes, the input shape stb_dxt and libsquish take.
struct Image {
  const char* name;
  Bytes rgba;    // kSide x kSide pixels, R, G, B, A
  Bytes blocks;  // the same pixels as 4 x 4 blocks of 64 bytes, row by row
};

// Linear congruential step on the caller's state; the low 8 bits, the weakest in such a generator,
// are dropped, so the result is below 2^24.
uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Keeps a computed channel inside 0..255 before the narrowing cast.
uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Pixels are filled in raster order from one random state seeded with 12345, so each image is
// identical on every run; then each block gets its four rows of 16 bytes.
Image MakeImage(const char* name, const std::function<void(uint32_t, uint32_t, uint32_t&, uint8_t*)>& pixel) {
  Image image{name, Bytes(size_t{kSide} * kSide * 4), Bytes(kBlocks * 64)};
  uint32_t state = 12345;
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) pixel(x, y, state, &image.rgba[(size_t{y} * kSide + x) * 4]);
  }
  for (uint32_t by = 0; by < kSide / 4; ++by) {
    for (uint32_t bx = 0; bx < kSide / 4; ++bx) {
      uint8_t* block = &image.blocks[(size_t{by} * (kSide / 4) + bx) * 64];
      for (uint32_t y = 0; y < 4; ++y) {
        // Example: block bx = 1, by = 0, row y = 2 copies from pixel (0 + 2) * 1024 + 4 = 2,052,
        // that is byte 8,208 of rgba.
        std::memcpy(block + 16 * y, &image.rgba[((size_t{4} * by + y) * kSide + 4 * bx) * 4], 16);
      }
    }
  }
  return image;
}

// Built once on first use; the index order (gradient, noise, flat_tiles, smooth_noise,
// alpha_edges) is what DenseRange(0, 4) and Corpus()[3] below select.
const std::vector<Image>& Corpus() {
  static const std::vector<Image> corpus = [] {
    std::vector<Image> images;
    // x / 4 ramps 0..255 across the 1,024 columns, so adjacent pixels change by at most one step;
    // alpha is opaque.
    images.push_back(MakeImage("gradient", [](uint32_t x, uint32_t y, uint32_t&, uint8_t* p) {
      p[0] = static_cast<uint8_t>(x / 4);
      p[1] = static_cast<uint8_t>(y / 4);
      p[2] = static_cast<uint8_t>((x + y) / 8);
      p[3] = 255;
    }));
    // Independent random colour and alpha per pixel, the hardest case for fitting block endpoints.
    images.push_back(MakeImage("noise", [](uint32_t, uint32_t, uint32_t& s, uint8_t* p) {
      const uint32_t v = Next(s);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = static_cast<uint8_t>(Next(s));
    }));
    // Solid 32 x 32 tiles: the colour hashes the tile coordinates through one Next on a local
    // copy, leaving the shared state untouched; since 32 is a multiple of 4, every block is a
    // single colour.
    images.push_back(MakeImage("flat_tiles", [](uint32_t x, uint32_t y, uint32_t&, uint8_t* p) {
      uint32_t tile = (x / 32) * 7919 + (y / 32) * 104729;
      const uint32_t v = Next(tile);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = 255;
    }));
    // Slow sine waves plus one jitter n in -8..8 added to all three channels of a pixel.
    images.push_back(MakeImage("smooth_noise", [](uint32_t x, uint32_t y, uint32_t& s, uint8_t* p) {
      const int n = static_cast<int>(Next(s) % 17) - 8;
      const double fx = x / 97.0, fy = y / 131.0;
      p[0] = Clamp(static_cast<int>(128 + 100 * std::sin(fx)) + n);
      p[1] = Clamp(static_cast<int>(128 + 100 * std::cos(fy)) + n);
      p[2] = Clamp(static_cast<int>(128 + 60 * std::sin(fx + fy)) + n);
      p[3] = 255;
    }));
    // A disc of radius 40 in each 128 x 128 cell is opaque; outside it alpha cycles 0..63 along
    // diagonals, so blocks on a disc's rim mix 255 with low alpha. Example: x = y = 0 gives dx =
    // dy = -64, outside, alpha 0.
    images.push_back(MakeImage("alpha_edges", [](uint32_t x, uint32_t y, uint32_t& s, uint8_t* p) {
      const int dx = static_cast<int>(x % 128) - 64, dy = static_cast<int>(y % 128) - 64;
      const bool inside = dx * dx + dy * dy < 40 * 40;
      p[0] = static_cast<uint8_t>(x / 4);
      p[1] = static_cast<uint8_t>(200 - y / 8);
      p[2] = static_cast<uint8_t>(Next(s) % 32 + 100);
      p[3] = inside ? 255 : static_cast<uint8_t>((x + y) % 64);
    }));
    return images;
  }();
  return corpus;
}

using Encoder = void (*)(const uint8_t* block, uint8_t* out);

// BM_Compress compares against the addresses of these three functions to decide whether to time
// the references, so a new variant of ours must be added there too.
void Ours(const uint8_t* block, uint8_t* out) { blp::dxt::CompressBlock(block, out); }
void OursPortable(const uint8_t* block, uint8_t* out) {
  blp::dxt::CompressBlockWith(blp::dxt::BlockPath::kPortable, block, out);
}
// When the SSE2 path returns false, the block is encoded by the portable path instead, so `out` is
// filled either way.
void OursSse2(const uint8_t* block, uint8_t* out) {
  if (!blp::dxt::CompressBlockWith(blp::dxt::BlockPath::kSse2, block, out)) OursPortable(block, out);
}
// The third argument 1 asks stb for a DXT5 block with alpha.
void StbDefault(const uint8_t* block, uint8_t* out) { stb_compress_dxt_block(out, block, 1, STB_DXT_NORMAL); }
void StbHigh(const uint8_t* block, uint8_t* out) { stb_compress_dxt_block(out, block, 1, STB_DXT_HIGHQUAL); }
void SquishRange(const uint8_t* block, uint8_t* out) {
  squish::Compress(block, out, squish::kDxt5 | squish::kColourRangeFit);
}

// Block b reads 64 bytes at b * 64 and writes 16 at b * 16; `out` must hold kBlocks * 16 bytes.
void EncodeAll(Encoder encoder, const Image& image, uint8_t* out) {
  for (size_t b = 0; b < kBlocks; ++b) encoder(&image.blocks[b * 64], out + b * 16);
}

// Best of several timed passes over the whole image, in seconds.
double BestSeconds(const std::function<void()>& pass, int passes = 7) {
  // Starts high so the first pass replaces it; taking the fastest wall-clock pass, not the mean,
  // discards passes slowed by other load.
  double best = 1e9;
  for (int i = 0; i < passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// The output buffer is allocated outside the timed passes.
double EncoderSeconds(Encoder encoder, const Image& image) {
  Bytes out(kBlocks * 16);
  return BestSeconds([&] {
    EncodeAll(encoder, image, out.data());
    benchmark::DoNotOptimize(out.data());
  });
}

// Quality of an encoding after decoding with libsquish: PSNR of RGB and of alpha, largest
// and mean signed error over the RGB channels.
void ReportQuality(benchmark::State& state, const Image& image, Encoder encoder) {
  Bytes encoded(kBlocks * 16);
  EncodeAll(encoder, image, encoded.data());
  double rgbSquares = 0, alphaSquares = 0, signedSum = 0;
  int largest = 0;
  for (size_t b = 0; b < kBlocks; ++b) {
    uint8_t decoded[64];
    squish::Decompress(decoded, &encoded[b * 16], squish::kDxt5);
    for (int i = 0; i < 64; ++i) {
      const int error = decoded[i] - image.blocks[b * 64 + i];
      // Every fourth byte (i % 4 == 3) is a pixel's alpha; only colour bytes feed the signed sum
      // and the largest error.
      if (i % 4 == 3) {
        alphaSquares += error * error;
      } else {
        rgbSquares += error * error;
        signedSum += error;
        largest = std::max(largest, std::abs(error));
      }
    }
  }
  // 65,536 blocks x 16 = 1,048,576 pixels; the RGB mean squared error divides by three channels
  // per pixel.
  const double pixels = static_cast<double>(kBlocks) * 16;
  // A perfect encoding would give infinite PSNR and is reported as 99 dB. Example: MSE 1 gives 10
  // x log10(65,025), about 48.1 dB.
  const auto psnr = [](double mse) { return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); };
  state.counters["psnr_rgb"] = psnr(rgbSquares / (pixels * 3));
  state.counters["psnr_a"] = psnr(alphaSquares / pixels);
  state.counters["max_err"] = largest;
  state.counters["mean_err"] = signedSum / (pixels * 3);
}

void BM_Compress(benchmark::State& state, Encoder encoder) {
  const Image& image = Corpus()[static_cast<size_t>(state.range(0))];
  state.SetLabel(image.name);
  Bytes out(kBlocks * 16);
  for (auto _ : state) {
    EncodeAll(encoder, image, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // kIsRate divides this total by the elapsed time, giving millions of pixels per second.
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kBlocks) * 16 / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
  // Each ratio is the reference's seconds over ours, so a value above 1 means ours is faster on
  // this image.
  if (encoder == &Ours || encoder == &OursSse2 || encoder == &OursPortable) {
    // Ratios to the references timed now, in this run.
    const double ours = EncoderSeconds(encoder, image);
    state.counters["x_stb"] = EncoderSeconds(&StbDefault, image) / ours;
    state.counters["x_stb_hq"] = EncoderSeconds(&StbHigh, image) / ours;
    state.counters["x_squish"] = EncoderSeconds(&SquishRange, image) / ours;
  }
  ReportQuality(state, image, encoder);
}

// Arguments 0..4 index Corpus(), one row per image for each encoder.
BENCHMARK_CAPTURE(BM_Compress, ours, &Ours)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, ours_sse2, &OursSse2)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, ours_portable, &OursPortable)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, stb_default, &StbDefault)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, stb_high, &StbHigh)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, squish_range, &SquishRange)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Geometric mean and smallest ratio of CompressBlock to stb's default mode over the corpus.
void BM_CompressSummary(benchmark::State& state) {
  double logSum = 0, smallest = 1e9;
  for (auto _ : state) {
    // Reset each iteration so repeated iterations do not accumulate into the mean.
    logSum = 0;
    smallest = 1e9;
    for (const Image& image : Corpus()) {
      const double ratio = EncoderSeconds(&StbDefault, image) / EncoderSeconds(&Ours, image);
      logSum += std::log(ratio);
      smallest = std::min(smallest, ratio);
      state.counters[std::string("x_stb_") + image.name] = ratio;
    }
  }
  // Geometric mean as exp of the mean log. Example: ratios 2 and 8 give exp((ln 2 + ln 8) / 2) =
  // 4.
  state.counters["geomean_x_stb"] = std::exp(logSum / static_cast<double>(Corpus().size()));
  state.counters["min_x_stb"] = smallest;
  state.SetLabel(blp::dxt::PathName(blp::dxt::BlockPath::kAuto));
}
BENCHMARK(BM_CompressSummary)->Iterations(1)->Unit(benchmark::kMillisecond);

// A BGRA BLP2 of the image with its full chain of levels (each level the top-left corner of
// the image, so every level holds the image's kind of content).
Bytes BgraBlp(const Image& image, uint32_t side, unsigned levels) {
  // Level i is max(1, side >> i) square; coordinates wrap modulo kSide, so a 2048 side repeats the
  // 1024 image, and bytes 0 and 2 swap RGBA into BGRA.
  qvt::fixtures::Blp2Fixture fixture;
  fixture.width = fixture.height = side;
  for (unsigned i = 0; i < levels; ++i) {
    const uint32_t s = std::max<uint32_t>(1, side >> i);
    Bytes level(size_t{s} * s * 4);
    for (uint32_t y = 0; y < s; ++y) {
      for (uint32_t x = 0; x < s; ++x) {
        const uint8_t* p = &image.rgba[((size_t{y} % kSide) * kSide + x % kSide) * 4];
        uint8_t* d = &level[(size_t{y} * s + x) * 4];
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        d[3] = p[3];
      }
    }
    fixture.levels.push_back(std::move(level));
  }
  return qvt::fixtures::MakeBlp2(fixture);
}

void BM_TranscodeBlp(benchmark::State& state) {
  const Image& image = Corpus()[static_cast<size_t>(state.range(0))];
  state.SetLabel(image.name);
  const Bytes input = BgraBlp(image, kSide, 11);
  double pixels = 0;
  // The sum of the 11 level areas: 1024^2 + 512^2 + ... + 1 = (4^11 - 1) / 3 = 1,398,101 pixels.
  for (unsigned i = 0; i < 11; ++i) pixels += static_cast<double>(std::max(1u, kSide >> i)) * std::max(1u, kSide >> i);
  Bytes out;
  for (auto _ : state) {
    blp::TranscodeBlp(input, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
  // Ratio to stb's default mode compressing the same pixel count from ready-made blocks.
  const double ours = BestSeconds([&] {
    blp::TranscodeBlp(input, out);
    benchmark::DoNotOptimize(out.data());
  });
  const double stbPerPixel = EncoderSeconds(&StbDefault, image) / (kBlocks * 16.0);
  state.counters["x_stb"] = stbPerPixel * pixels / ours;
}
BENCHMARK(BM_TranscodeBlp)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One uncached 2048 x 2048 BGRA texture of 12 levels, start to finish.
void BM_TranscodeLatency2048(benchmark::State& state) {
  // Index 3 is smooth_noise, as the label states.
  const Bytes input = BgraBlp(Corpus()[3], 2048, 12);
  Bytes out;
  for (auto _ : state) {
    blp::TranscodeBlp(input, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("smooth_noise, 2048 x 2048, 12 levels");
}
BENCHMARK(BM_TranscodeLatency2048)->Unit(benchmark::kMillisecond);

// CapBlpMips of a 4096 x 4096 DXT5 texture of 13 levels to 1024 against memcpy of the
// bytes it keeps.
void BM_CapBlpMips(benchmark::State& state) {
  const Bytes input = qvt::fixtures::MakeBlp2(qvt::fixtures::Dxt5Texture(4096, 4096, 13));
  Bytes out;
  // An untimed call fixes `kept`, the capped output's size, which sizes the memcpy reference.
  blp::CapBlpMips(input, out, 1024);
  const size_t kept = out.size();
  for (auto _ : state) {
    blp::CapBlpMips(input, out, 1024);
    benchmark::DoNotOptimize(out.data());
  }
  Bytes copy(kept);
  const double memcpySeconds = BestSeconds(
      [&] {
        // The reference moves the same number of bytes as the cap keeps, taken from the end of the
        // input.
        std::memcpy(copy.data(), input.data() + input.size() - kept, kept);
        benchmark::DoNotOptimize(copy.data());
      },
      50);
  const double capSeconds = BestSeconds(
      [&] {
        blp::CapBlpMips(input, out, 1024);
        benchmark::DoNotOptimize(out.data());
      },
      50);
  // Above 1 means the cap takes longer than copying the bytes it keeps.
  state.counters["x_memcpy"] = capSeconds / memcpySeconds;
  state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
}
BENCHMARK(BM_CapBlpMips)->Unit(benchmark::kMicrosecond);

// The DDS copy path: a 2048 x 2048 DXT5 image of 12 levels against memcpy of its levels.
void BM_DdsToBlpCopy(benchmark::State& state) {
  const Bytes dds = qvt::fixtures::MakeDds(qvt::fixtures::Dds("DXT5", 2048, 2048, 12));
  Bytes out;
  for (auto _ : state) {
    qvt::modern::assets::textures::dds::DdsToBlp(dds.data(), dds.size(), out, false);
    benchmark::DoNotOptimize(out.data());
  }
  // 128 bytes is the DDS magic plus its 124-byte header; the reference copies everything after it,
  // the levels.
  Bytes copy(dds.size() - 128);
  const double memcpySeconds = BestSeconds(
      [&] {
        std::memcpy(copy.data(), dds.data() + 128, copy.size());
        benchmark::DoNotOptimize(copy.data());
      },
      50);
  const double ddsSeconds = BestSeconds(
      [&] {
        qvt::modern::assets::textures::dds::DdsToBlp(dds.data(), dds.size(), out, false);
        benchmark::DoNotOptimize(out.data());
      },
      50);
  // Above 1 means the conversion takes longer than copying the level data.
  state.counters["x_memcpy"] = ddsSeconds / memcpySeconds;
}
BENCHMARK(BM_DdsToBlpCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
