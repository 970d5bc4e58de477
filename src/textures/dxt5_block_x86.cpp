#include "textures/dxt5_block_x86.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "textures/dxt5_block.h"
#include "textures/dxt_packing.h"

namespace qvt::modern::assets::textures::blp::dxt {
namespace {

#define QVT_SIMD_INLINE inline __attribute__((always_inline))

// Per-byte |a - b|.
QVT_SIMD_INLINE __m128i AbsDiffU8(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

QVT_SIMD_INLINE unsigned MaxU8(__m128i v) {
  v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
  return static_cast<unsigned>(_mm_cvtsi128_si32(v)) & 0xFFu;
}

QVT_SIMD_INLINE unsigned MinU8(__m128i v) {
  v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
  return static_cast<unsigned>(_mm_cvtsi128_si32(v)) & 0xFFu;
}

// 16 byte lanes of `bits`-bit indices packed into one integer, lane 0 lowest: neighbouring
// lanes are merged pairwise at 16, 32 and 64 bits.
template <int kBits>
QVT_SIMD_INLINE uint64_t PackLanes(__m128i v) {
  v = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), _mm_slli_epi16(_mm_srli_epi16(v, 8), kBits));
  v = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(_mm_srli_epi32(v, 16), 2 * kBits));
  v = _mm_or_si128(_mm_and_si128(v, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(_mm_srli_epi64(v, 32), 4 * kBits));
  const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  return low | high << (8 * kBits);
}

// Bytes 0 to 7: endpoints and 48-bit alpha indices, nearest truncated palette entry, the
// lower index on a tie.
QVT_SIMD_INLINE uint64_t EncodeAlpha(__m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  const __m128i alpha = _mm_packus_epi16(_mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24)),
                                         _mm_packs_epi32(_mm_srli_epi32(p2, 24), _mm_srli_epi32(p3, 24)));
  const unsigned a0 = MaxU8(alpha);
  const unsigned a1 = MinU8(alpha);
  const uint64_t ends = a0 | a1 << 8;
  if (a0 == a1) return ends;  // every entry equals a0: index 0 everywhere
  unsigned palette[8];
  AlphaPalette(a0, a1, palette);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i best = AbsDiffU8(alpha, _mm_set1_epi8(static_cast<char>(palette[0])));
  __m128i index = _mm_setzero_si128();
  for (int j = 1; j < 8; ++j) {
    const __m128i d = AbsDiffU8(alpha, _mm_set1_epi8(static_cast<char>(palette[j])));
    // Unsigned best > d through the signed compare of both biased by 128.
    const __m128i closer = _mm_cmpgt_epi8(_mm_xor_si128(best, bias), _mm_xor_si128(d, bias));
    best = _mm_min_epu8(best, d);
    index = _mm_or_si128(_mm_andnot_si128(closer, index), _mm_and_si128(closer, _mm_set1_epi8(static_cast<char>(j))));
  }
  return ends | PackLanes<3>(index) << 16;
}

struct ColourEnds {
  unsigned c0 = 0;
  unsigned c1 = 0;
  uint32_t entries[4] = {};  // expanded palette as 0x00BBGGRR
};

QVT_SIMD_INLINE unsigned Pack565(uint32_t rgb) {
  const unsigned r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

// Endpoints from the per-channel lowest and highest of the four-pixel partial results
// (alpha bytes already cleared). False when c0 == c1.
QVT_SIMD_INLINE bool ColourEndpoints(__m128i lo, __m128i hi, ColourEnds& ends) {
  lo = _mm_min_epu8(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_epu8(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_epu8(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_epu8(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
  // Truncation is monotone per channel, so the highest corner packs to the larger value.
  ends.c0 = Pack565(static_cast<uint32_t>(_mm_cvtsi128_si32(hi)));
  ends.c1 = Pack565(static_cast<uint32_t>(_mm_cvtsi128_si32(lo)));
  if (ends.c0 == ends.c1) return false;
  const unsigned r0 = (ends.c0 >> 11) << 3, g0 = ((ends.c0 >> 5) & 63) << 2, b0 = (ends.c0 & 31) << 3;
  const unsigned r1 = (ends.c1 >> 11) << 3, g1 = ((ends.c1 >> 5) & 63) << 2, b1 = (ends.c1 & 31) << 3;
  const auto rgb = [](unsigned r, unsigned g, unsigned b) { return r | g << 8 | b << 16; };
  ends.entries[0] = rgb(r0, g0, b0);
  ends.entries[1] = rgb(r1, g1, b1);
  ends.entries[2] = rgb((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3);
  ends.entries[3] = rgb((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3);
  return true;
}

// Squared distances of four pixels (alpha cleared) to one entry, as four i32 lanes.
QVT_SIMD_INLINE __m128i Distances(__m128i pixels, __m128i entry) {
  const __m128i d = AbsDiffU8(pixels, entry);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(d, zero));
  // lo holds (r^2 + g^2, b^2) of pixels 0 and 1, hi of pixels 2 and 3.
  const __m128 l = _mm_castsi128_ps(lo), h = _mm_castsi128_ps(hi);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
}

QVT_SIMD_INLINE __m128i Nearest(__m128i pixels, const __m128i (&entries)[4]) {
  __m128i best = Distances(pixels, entries[0]);
  __m128i index = _mm_setzero_si128();
  for (int j = 1; j < 4; ++j) {
    const __m128i d = Distances(pixels, entries[j]);
    const __m128i closer = _mm_cmpgt_epi32(best, d);
    best = _mm_or_si128(_mm_and_si128(closer, d), _mm_andnot_si128(closer, best));
    index = _mm_or_si128(_mm_andnot_si128(closer, index), _mm_and_si128(closer, _mm_set1_epi32(j)));
  }
  return index;
}

QVT_SIMD_INLINE void Store(uint8_t* out, uint64_t alpha, uint64_t colour) {
  std::memcpy(out, &alpha, 8);
  std::memcpy(out + 8, &colour, 8);
}

// What both forms do first: the alpha block, the pixels masked to their colour and the colour
// end points. False for a block of one colour, which is then written whole.
QVT_SIMD_INLINE bool StartBlock(const uint8_t* rgba, uint8_t* out, __m128i (&p)[4], uint64_t& alpha,
                                ColourEnds& ends) {
  for (int i = 0; i < 4; ++i) p[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 16 * i));
  alpha = EncodeAlpha(p[0], p[1], p[2], p[3]);
  const __m128i rgbMask = _mm_set1_epi32(0x00FFFFFF);
  for (__m128i& v : p) v = _mm_and_si128(v, rgbMask);
  if (ColourEndpoints(_mm_min_epu8(_mm_min_epu8(p[0], p[1]), _mm_min_epu8(p[2], p[3])),
                      _mm_max_epu8(_mm_max_epu8(p[0], p[1]), _mm_max_epu8(p[2], p[3])), ends)) {
    return true;
  }
  Store(out, alpha, ends.c0 | ends.c1 << 16);
  return false;
}

}  // namespace

void CompressBlockSse2(const uint8_t* rgba, uint8_t* out) {
  __m128i p[4];
  uint64_t alpha = 0;
  ColourEnds ends;
  if (!StartBlock(rgba, out, p, alpha, ends)) return;
  const __m128i entries[4] = {_mm_set1_epi32(static_cast<int>(ends.entries[0])),
                              _mm_set1_epi32(static_cast<int>(ends.entries[1])),
                              _mm_set1_epi32(static_cast<int>(ends.entries[2])),
                              _mm_set1_epi32(static_cast<int>(ends.entries[3]))};
  const __m128i index = _mm_packus_epi16(_mm_packs_epi32(Nearest(p[0], entries), Nearest(p[1], entries)),
                                         _mm_packs_epi32(Nearest(p[2], entries), Nearest(p[3], entries)));
  Store(out, alpha, ends.c0 | ends.c1 << 16 | PackLanes<2>(index) << 32);
}

namespace {

// The AVX2 forms of Distances and Nearest: eight pixels per register. Every step works
// within 128-bit halves, so the lanes come out in pixel order as in the SSE2 form.
__attribute__((target("avx2"))) QVT_SIMD_INLINE __m256i Distances8(__m256i pixels, __m256i entry) {
  const __m256i d = _mm256_or_si256(_mm256_subs_epu8(pixels, entry), _mm256_subs_epu8(entry, pixels));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(d, zero));
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(d, zero));
  const __m256 l = _mm256_castsi256_ps(lo), h = _mm256_castsi256_ps(hi);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
}

__attribute__((target("avx2"))) QVT_SIMD_INLINE __m256i Nearest8(__m256i pixels, const __m256i (&entries)[4]) {
  __m256i best = Distances8(pixels, entries[0]);
  __m256i index = _mm256_setzero_si256();
  for (int j = 1; j < 4; ++j) {
    const __m256i d = Distances8(pixels, entries[j]);
    const __m256i closer = _mm256_cmpgt_epi32(best, d);
    best = _mm256_min_epi32(best, d);
    index = _mm256_blendv_epi8(index, _mm256_set1_epi32(j), closer);
  }
  return index;
}

}  // namespace

__attribute__((target("avx2"))) void CompressBlockAvx2(const uint8_t* rgba, uint8_t* out) {
  __m128i p[4];
  uint64_t alpha = 0;
  ColourEnds ends;
  if (!StartBlock(rgba, out, p, alpha, ends)) return;
  const __m256i entries[4] = {_mm256_set1_epi32(static_cast<int>(ends.entries[0])),
                              _mm256_set1_epi32(static_cast<int>(ends.entries[1])),
                              _mm256_set1_epi32(static_cast<int>(ends.entries[2])),
                              _mm256_set1_epi32(static_cast<int>(ends.entries[3]))};
  const __m256i first = Nearest8(_mm256_set_m128i(p[1], p[0]), entries);
  const __m256i second = Nearest8(_mm256_set_m128i(p[3], p[2]), entries);
  const __m128i index = _mm_packus_epi16(
      _mm_packs_epi32(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1)),
      _mm_packs_epi32(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1)));
  Store(out, alpha, ends.c0 | ends.c1 << 16 | PackLanes<2>(index) << 32);
}

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace qvt::modern::assets::textures::blp::dxt

#endif
