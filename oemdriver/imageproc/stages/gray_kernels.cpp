// Colour to gray, sixteen, thirty-two or sixty-four pixels a step. The three products are
// summed exactly in 32 bits; the division by 10000 is a shift by 4 and a
// float division by 625 of (sum >> 4) + 0.5: the sum stays below 2^23, so the
// quotient is always at least 0.0008 away from an integer, far beyond the
// float's rounding, and truncation gives the integer quotient exactly.
#include "oemdriver/imageproc/stages/gray_kernels.h"

#include "oemdriver/imageproc/stages/simd_target.h"

namespace oemdriver::imageproc {

bool GrayWeightsFitKernels(std::uint32_t wr, std::uint32_t wg, std::uint32_t wb) {
  return wr <= 0x7FFF && wg <= 0x7FFF && wb <= 0x7FFF && (std::uint64_t{wr} + wg + wb) * 255 < (1u << 23);
}

#if defined(DUNE9X_SIMD_X86)
namespace {

// Four pixels of a 16-byte load (its first twelve bytes) to four 32-bit grays.
DUNE9X_TARGET_SSE41 inline __m128i GrayOf4(__m128i v, __m128i rg_weights, __m128i b_weights) {
  const __m128i rg_order = _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m128i b_order = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, rg_order), rg_weights),
                                    _mm_madd_epi16(_mm_shuffle_epi8(v, b_order), b_weights));
  const __m128 q = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(_mm_srli_epi32(sum, 4)), _mm_set1_ps(0.5f)),
                              _mm_set1_ps(1.0f / 625.0f));
  return _mm_and_si128(_mm_cvttps_epi32(q), _mm_set1_epi32(0xFF));
}

DUNE9X_TARGET_SSE41 std::uint32_t GraySse41(const std::uint8_t* in, std::uint32_t pixels, std::uint32_t wr,
                                            std::uint32_t wg, std::uint32_t wb, int copies, std::uint8_t* out) {
  const __m128i rg = _mm_set1_epi32(static_cast<int>(wr | (wg << 16)));
  const __m128i b = _mm_set1_epi32(static_cast<int>(wb));
  std::uint32_t i = 0;
  // The last load of a step reads four bytes past its pixels.
  for (; std::uint64_t{i} * 3 + 52 <= std::uint64_t{pixels} * 3; i += 16) {
    const std::uint8_t* p = in + std::uint64_t{i} * 3;
    const __m128i g0 = GrayOf4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), rg, b);
    const __m128i g1 = GrayOf4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), rg, b);
    const __m128i g2 = GrayOf4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), rg, b);
    const __m128i g3 = GrayOf4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 36)), rg, b);
    const __m128i g = _mm_packus_epi16(_mm_packus_epi32(g0, g1), _mm_packus_epi32(g2, g3));
    if (copies == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), g);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(g, g));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(g, g));
    }
  }
  return i;
}

// Eight pixels: four in each half of the register.
DUNE9X_TARGET_AVX2 inline __m256i GrayOf8(const std::uint8_t* p, __m256i rg_weights, __m256i b_weights) {
  const __m256i rg_order = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                                            0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i b_order = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                           2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, rg_order), rg_weights),
                                       _mm256_madd_epi16(_mm256_shuffle_epi8(v, b_order), b_weights));
  const __m256 q = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sum, 4)), _mm256_set1_ps(0.5f)),
                                 _mm256_set1_ps(1.0f / 625.0f));
  return _mm256_and_si256(_mm256_cvttps_epi32(q), _mm256_set1_epi32(0xFF));
}

DUNE9X_TARGET_AVX2 std::uint32_t GrayAvx2(const std::uint8_t* in, std::uint32_t pixels, std::uint32_t wr,
                                          std::uint32_t wg, std::uint32_t wb, int copies, std::uint8_t* out) {
  const __m256i rg = _mm256_set1_epi32(static_cast<int>(wr | (wg << 16)));
  const __m256i b = _mm256_set1_epi32(static_cast<int>(wb));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t i = 0;
  for (; std::uint64_t{i} * 3 + 100 <= std::uint64_t{pixels} * 3; i += 32) {
    const std::uint8_t* p = in + std::uint64_t{i} * 3;
    const __m256i g0 = GrayOf8(p, rg, b);
    const __m256i g1 = GrayOf8(p + 24, rg, b);
    const __m256i g2 = GrayOf8(p + 48, rg, b);
    const __m256i g3 = GrayOf8(p + 72, rg, b);
    // The packs work within halves; the permutation puts the pixels in order.
    const __m256i g = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(g0, g1), _mm256_packus_epi32(g2, g3)), order);
    if (copies == 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), g);
    } else {
      const __m128i lo = _mm256_castsi256_si128(g), hi = _mm256_extracti128_si256(g, 1);
      std::uint8_t* o = out + 2 * std::uint64_t{i};
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(lo, lo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(lo, lo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi8(hi, hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi8(hi, hi));
    }
  }
  return i + GraySse41(in + std::uint64_t{i} * 3, pixels - i, wr, wg, wb, copies, out + std::uint64_t{i} * copies);
}

#pragma GCC diagnostic push
#if !defined(__clang__)  // a warning only gcc has: undefined start registers of the intrinsics
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
// Sixteen pixels of a 64-byte load (its first 48 bytes) to sixteen 32-bit
// grays: the byte permutation spreads R and G into the words madd pairs with
// their weights, and B alone into the low word of each pixel's pair.
DUNE9X_TARGET_AVX512VBMI inline __m512i GrayOf16(const std::uint8_t* p, __m512i rg_order, __m512i b_order,
                                                 __m512i rg_weights, __m512i b_weights) {
  // Odd bytes of each word are zero, so the words are unsigned samples.
  constexpr __mmask64 kEvenBytes = 0x5555555555555555ull;
  constexpr __mmask64 kFirstBytes = 0x1111111111111111ull;
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(_mm512_maskz_permutexvar_epi8(kEvenBytes, rg_order, v), rg_weights),
                                       _mm512_madd_epi16(_mm512_maskz_permutexvar_epi8(kFirstBytes, b_order, v), b_weights));
  const __m512 q = _mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(sum, 4)), _mm512_set1_ps(0.5f)),
                                 _mm512_set1_ps(1.0f / 625.0f));
  return _mm512_and_si512(_mm512_cvttps_epi32(q), _mm512_set1_epi32(0xFF));
}

DUNE9X_TARGET_AVX512VBMI std::uint32_t GrayVbmi(const std::uint8_t* in, std::uint32_t pixels, std::uint32_t wr,
                                                std::uint32_t wg, std::uint32_t wb, int copies, std::uint8_t* out) {
  alignas(64) std::uint8_t rg_bytes[64], b_bytes[64];
  for (int k = 0; k < 16; ++k) {
    for (int j = 0; j < 4; ++j) rg_bytes[4 * k + j] = b_bytes[4 * k + j] = 0;
    rg_bytes[4 * k] = static_cast<std::uint8_t>(3 * k);          // R
    rg_bytes[4 * k + 2] = static_cast<std::uint8_t>(3 * k + 1);  // G
    b_bytes[4 * k] = static_cast<std::uint8_t>(3 * k + 2);       // B
  }
  const __m512i rg_order = _mm512_load_si512(rg_bytes);
  const __m512i b_order = _mm512_load_si512(b_bytes);
  const __m512i rg = _mm512_set1_epi32(static_cast<int>(wr | (wg << 16)));
  const __m512i b = _mm512_set1_epi32(static_cast<int>(wb));
  std::uint32_t i = 0;
  // The last load of a step reads sixteen bytes past its pixels.
  for (; std::uint64_t{i} * 3 + 208 <= std::uint64_t{pixels} * 3; i += 64) {
    const std::uint8_t* p = in + std::uint64_t{i} * 3;
    for (int part = 0; part < 4; ++part) {
      const __m512i g = GrayOf16(p + 48 * part, rg_order, b_order, rg, b);
      if (copies == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16 * part), _mm512_cvtepi32_epi8(g));
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * (std::uint64_t{i} + 16 * part)),
                            _mm512_cvtepi32_epi16(_mm512_or_si512(g, _mm512_slli_epi32(g, 8))));
      }
    }
  }
  return i + GrayAvx2(in + std::uint64_t{i} * 3, pixels - i, wr, wg, wb, copies, out + std::uint64_t{i} * copies);
}
#pragma GCC diagnostic pop

}  // namespace
#endif

std::uint32_t WeightedGrayKernel(const std::uint8_t* in, std::uint32_t pixels, std::uint32_t wr, std::uint32_t wg,
                                 std::uint32_t wb, int copies, std::uint8_t* out, std::uint32_t simd_flags) {
  switch (ChooseSimdLevel(simd_flags)) {
#if defined(DUNE9X_SIMD_X86)
    case SimdLevel::kAvx2:
      if ((simd_flags & kSimdAvx512Vbmi) != 0) return GrayVbmi(in, pixels, wr, wg, wb, copies, out);
      return GrayAvx2(in, pixels, wr, wg, wb, copies, out);
    case SimdLevel::kSse41: return GraySse41(in, pixels, wr, wg, wb, copies, out);
#endif
    default: break;
  }
  (void)in, (void)pixels, (void)wr, (void)wg, (void)wb, (void)copies, (void)out, (void)simd_flags;
  return 0;
}

}  // namespace oemdriver::imageproc
