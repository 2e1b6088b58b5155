// Processor variants of the stages: x86 bodies are compiled for their
// instruction set alone and chosen at run time by the stage's SimdFlags, so
// the library runs on any x86 processor (and builds elsewhere, scalar only).
#pragma once

#include <cstdint>
#include <cstring>

#include "oemdriver/imageproc/simd_flags.h"

#if defined(__i386__) || defined(__x86_64__)
#define DUNE9X_SIMD_X86 1
#include <immintrin.h>
#define DUNE9X_TARGET_SSE41 __attribute__((target("sse2,ssse3,sse4.1")))
#define DUNE9X_TARGET_AVX2 __attribute__((target("sse2,ssse3,sse4.1,avx,avx2")))
#define DUNE9X_TARGET_AVX512VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

namespace oemdriver::imageproc {

// Variant a stage may use with the processor features in `flags`.
enum class SimdLevel { kScalar, kSse41, kAvx2 };

inline SimdLevel ChooseSimdLevel(std::uint32_t flags) {
#if defined(DUNE9X_SIMD_X86)
  constexpr std::uint32_t kSse41Set = kSimdSse2 | kSimdSsse3 | kSimdSse41;
  if ((flags & kSse41Set) != kSse41Set) return SimdLevel::kScalar;
  return (flags & kSimdAvx2) != 0 ? SimdLevel::kAvx2 : SimdLevel::kSse41;
#else
  (void)flags;
  return SimdLevel::kScalar;
#endif
}

// Unaligned 32-bit load and store of bytes.
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace oemdriver::imageproc
