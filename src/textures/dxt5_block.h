#pragma once
// The DXT5 block compressor of the BGRA transcoder. Integer arithmetic only, no allocation;
// its output bytes are fixed by the algorithm, so every code path (portable, SSE2, AVX2)
// produces the same bytes for the same block.
//
// Block input: the 16 pixels of a 4 x 4 block, row by row, 4 bytes each (R, G, B, A).
// Block output: 16 bytes: alpha endpoints, 48-bit alpha indices, RGB565 endpoints c0 >= c1,
// 32-bit colour indices.

#include <cstddef>
#include <cstdint>

namespace qvt::modern::assets::textures::blp::dxt {

// The eight alpha values of a block whose endpoints are a0 > a1, as this compressor builds
// them (every path alike): the two endpoints, then six steps between them, rounded down.
inline void AlphaPalette(unsigned a0, unsigned a1, unsigned (&palette)[8]) {
  palette[0] = a0;
  palette[1] = a1;
  for (unsigned i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
}

// Encodes one block with the fastest path this processor runs.
void CompressBlock(const uint8_t* rgba, uint8_t* out);

// The code paths, for tests and benchmarks. kAuto is the one CompressBlock takes.
enum class BlockPath : uint8_t { kAuto, kPortable, kSse2, kAvx2 };
// False when this build or processor lacks the path (nothing is written then).
bool CompressBlockWith(BlockPath path, const uint8_t* rgba, uint8_t* out);
bool PathAvailable(BlockPath path);
const char* PathName(BlockPath path);

}  // namespace qvt::modern::assets::textures::blp::dxt
