#pragma once
// The SIMD paths of the DXT5 block compressor on x86-64: SSE2 (every x86-64 has it) and
// AVX2 (taken when the processor reports it). Both give the portable path's bytes.

#include <cstdint>

#if defined(__x86_64__)

namespace qvt::modern::assets::textures::blp::dxt {

void CompressBlockSse2(const uint8_t* rgba, uint8_t* out);
void CompressBlockAvx2(const uint8_t* rgba, uint8_t* out);
bool CpuHasAvx2();

}  // namespace qvt::modern::assets::textures::blp::dxt

#endif
