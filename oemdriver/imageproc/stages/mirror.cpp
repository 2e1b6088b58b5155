// Stages 33 "Horizontal Mirror" (pixels of each line in reverse order) and 35
// "Vertical Mirror", which would need the whole page at once and so refuses
// to be built.
#include <algorithm>
#include <cstring>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/simd_target.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

#if defined(DUNE9X_SIMD_X86)
// Thirty-two bytes a step; returns the bytes done.
DUNE9X_TARGET_AVX2 std::uint64_t ReverseBytesAvx2(const std::uint8_t* in, std::uint64_t n, std::uint8_t* out) {
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  std::uint64_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + n - k - 32));
    const __m256i r = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), _MM_SHUFFLE(1, 0, 3, 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), r);
  }
  return k;
}
#endif

// One line of single-byte pixels reversed.
void ReverseBytes(const std::uint8_t* in, std::uint64_t n, std::uint8_t* out, std::uint32_t simd_flags) {
  std::uint64_t k = 0;
#if defined(DUNE9X_SIMD_X86)
  if (ChooseSimdLevel(simd_flags) == SimdLevel::kAvx2) k = ReverseBytesAvx2(in, n, out);
#else
  (void)simd_flags;
#endif
#if defined(__SSE2__)
  for (; k + 16 <= n; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n - k - 16));
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
  }
#endif
  for (; k < n; ++k) out[k] = in[n - 1 - k];
}

// One line of three-byte pixels reversed, from output pixel `from` on.
void ReverseRgb(const std::uint8_t* in, std::uint32_t pixels, std::uint32_t from, std::uint8_t* out) {
  const std::uint8_t* src = in + std::uint64_t{pixels - from} * 3 - 3;
  out += std::uint64_t{from} * 3;
  for (std::uint32_t i = from; i < pixels; ++i, src -= 3, out += 3) {
    out[0] = src[0];
    out[1] = src[1];
    out[2] = src[2];
  }
}

#if defined(DUNE9X_SIMD_X86)
// Five pixels a step: the sixteen bytes that end with the five source pixels,
// put in reverse pixel order. Loads and stores stay inside the line; returns
// the output pixels done.
DUNE9X_TARGET_SSE41 std::uint32_t ReverseRgbSsse3(const std::uint8_t* in, std::uint32_t pixels, std::uint8_t* out) {
  const __m128i order = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, 0);
  std::uint32_t k = 0;
  for (; k + 6 <= pixels; k += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::uint64_t{pixels - 5 - k} * 3 - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::uint64_t{k} * 3), _mm_shuffle_epi8(v, order));
  }
  return k;
}

// Twenty-one pixels a step through one 512-bit byte permute, in the same way.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a warning only gcc has
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // undefined start registers of the intrinsics
#endif
DUNE9X_TARGET_AVX512VBMI std::uint32_t ReverseRgbVbmi(const std::uint8_t* in, std::uint32_t pixels, std::uint8_t* out) {
  alignas(64) std::uint8_t order[64];
  for (int p = 0; p < 21; ++p) {
    for (int c = 0; c < 3; ++c) order[3 * p + c] = static_cast<std::uint8_t>(1 + 3 * (20 - p) + c);
  }
  order[63] = 0;
  const __m512i by = _mm512_load_si512(order);
  std::uint32_t k = 0;
  for (; k + 22 <= pixels; k += 21) {
    const __m512i v = _mm512_loadu_si512(in + std::uint64_t{pixels - 21 - k} * 3 - 1);
    _mm512_storeu_si512(out + std::uint64_t{k} * 3, _mm512_permutexvar_epi8(by, v));
  }
  return k;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void HorizontalMirrorProcess(ImageProcessStage& stage) {
  const auto p = MirrorParams::Read(stage.Params);
  if (p.Pixel == 0 || p.dwBytesPerPixel == 0) {
    stage.FailBadParameter();
    return;
  }
  const std::uint32_t bpp = p.dwBytesPerPixel;
  const std::uint64_t line_bytes = std::uint64_t{p.Pixel} * bpp;
  const std::uint32_t lines = WholeLines(stage.InputSize, line_bytes);
  if (!PrepareOutput(stage, lines * line_bytes)) return;
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint8_t* in = stage.Input + k * line_bytes;
    std::uint8_t* out = stage.Output + k * line_bytes;
    if (bpp == 1) {
      ReverseBytes(in, line_bytes, out, stage.SimdFlags);
    } else if (bpp == 3) {
      std::uint32_t done = 0;
#if defined(DUNE9X_SIMD_X86)
      if (ChooseSimdLevel(stage.SimdFlags) != SimdLevel::kScalar) {
        if ((stage.SimdFlags & kSimdAvx512Vbmi) != 0) done = ReverseRgbVbmi(in, p.Pixel, out);
        done += ReverseRgbSsse3(in, p.Pixel - done, out + std::uint64_t{done} * 3);
      }
#endif
      ReverseRgb(in, p.Pixel, done, out);
    } else {
      for (std::uint32_t i = 0; i < p.Pixel; ++i) {
        std::memcpy(out + std::uint64_t{i} * bpp, in + std::uint64_t{p.Pixel - 1 - i} * bpp, bpp);
      }
    }
  }
}

void VerticalMirrorInit(ImageProcessStage& stage) { stage.FailBadParameter(); }

}  // namespace oemdriver::imageproc
