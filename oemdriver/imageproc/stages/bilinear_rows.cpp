// The bilinear passes eight (AVX2, by gathering whole pixels) or four
// (SSE4.1) output pixels at a time, with the same 32-bit products as the
// plain path.
#include "oemdriver/imageproc/stages/bilinear_rows.h"

#include "oemdriver/imageproc/stages/simd_target.h"

namespace oemdriver::imageproc {

// Vector passes of bilinear scaling: across a line, blending two source pixels per output pixel,
// and down, blending two rows. Weights are fixed-point fractions of 2^23. The across pass runs
// either straight from the taps or from groups that BuildAcrossGroups prepares once for a window
// size chosen here: 64 bytes with the VBMI flag on a vector level, otherwise 16. The groups must
// then be run with flags that still allow that window. Each kernel returns how much it finished
// from the start, possibly 0, and the caller has to do the rest.
std::uint32_t AcrossGroupsWindow(std::uint32_t simd_flags) {
  return ChooseSimdLevel(simd_flags) != SimdLevel::kScalar && (simd_flags & kSimdAvx512Vbmi) != 0 ? 64 : 16;
}

// Collects consecutive output pixels whose source pixels all lie in one window, so that a single
// load and two shuffles serve the whole group. False means the weights do not suit the 15-bit
// form. True may still cover only the first part of the line, or none of it; groups.pixels tells
// how far it got.
bool BuildAcrossGroups(const BilinearAcross& taps, std::uint32_t pixels, std::uint32_t channels,
                       std::uint64_t line_bytes, std::uint32_t window, AcrossGroups& groups) {
  groups = {};
  groups.window = window;
  for (std::uint32_t i = 0; i < pixels; ++i) {
    // With w1 + w2 = 2^23, (a x w1 + b x w2) >> 23 equals a + ((b - a) x w2 >> 23). If the low 8
    // bits of w2 are zero, w2 >> 8 loses nothing and the shift becomes 15, so both forms give the
    // same result.
    if ((taps.w2[i] & 0xFF) != 0 || taps.w1[i] + taps.w2[i] != (1u << 23)) return false;
  }
  // The extra window of zeros lets the last group load a full register of weights without reading
  // past the end.
  groups.weight.assign(std::size_t{pixels} * channels + window, 0);
  for (std::uint32_t i = 0; i < pixels; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      // Repeated for each channel, so that weights line up one to one with output samples.
      groups.weight[std::size_t{i} * channels + c] = static_cast<std::int16_t>(taps.w2[i] >> 8);
    }
  }
  std::uint32_t i = 0;
  while (i < pixels) {
    const std::uint32_t load = taps.first[i];
    // The kernels load the whole window, so a group may start only where that stays inside the
    // line. Pixels from here on are left to the caller. The sum is taken in 64 bits so that it
    // cannot wrap.
    if (std::uint64_t{load} + window > line_bytes) break;
    std::array<std::int8_t, 64> a, b;
    // For the 16-byte shuffle an index of -1 gives a zero byte. The 64-byte permute uses only the
    // low six bits and would pick byte 63, so that kernel masks unused lanes when it stores.
    a.fill(-1);
    b.fill(-1);
    std::uint32_t n = 0;
    // With 3 channels, a 16-byte window holds at most 5 pixels and a 64-byte window at most 21.
    for (; i + n < pixels && (n + 1) * channels <= window; ++n) {
      const std::uint32_t p = i + n;
      // Both source pixels must fit completely. For load 30, window 16 and 3 channels, a tap at 43
      // ends exactly at 46 and fits; one at 44 closes the group.
      if (taps.first[p] < load || taps.second[p] < load || taps.first[p] + channels > load + window ||
          taps.second[p] + channels > load + window) {
        break;
      }
      for (std::uint32_t c = 0; c < channels; ++c) {
        // Indexes count from the start of the window: a tap at 36 with load 30 gives 6, 7 and 8
        // for its three channels.
        a[n * channels + c] = static_cast<std::int8_t>(taps.first[p] + c - load);
        b[n * channels + c] = static_cast<std::int8_t>(taps.second[p] + c - load);
      }
    }
    // Not even the first pixel fits, for instance because its second tap lies before its first.
    // Without this exit, i would stop advancing and the loop would not end.
    if (n == 0) break;
    groups.load.push_back(load);
    groups.first_pixel.push_back(i);
    groups.a_order.push_back(a);
    groups.b_order.push_back(b);
    i += n;
  }
  groups.pixels = i;
  return true;
}

#if defined(DUNE9X_SIMD_X86)
namespace {

// Each group stores 16 bytes even if it has fewer samples. The next group overwrites the surplus,
// but after the last one it remains, so `row` needs room for 16 bytes from the last group's first
// sample.
DUNE9X_TARGET_SSE41 std::uint32_t AcrossGroupsSsse3(const std::uint8_t* src, const AcrossGroups& g,
                                                    std::uint32_t channels, std::uint8_t* row) {
  const __m128i zero = _mm_setzero_si128();
  const std::size_t count = g.load.size();
  for (std::size_t k = 0; k < count; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + g.load[k]));
    const __m128i a = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.a_order[k].data())));
    const __m128i b = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.b_order[k].data())));
    const std::size_t sample = std::size_t{g.first_pixel[k]} * channels;
    const __m128i w_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.weight.data() + sample));
    const __m128i w_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.weight.data() + sample + 8));
    const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
    // Differences range from -255 to 255 and still fit 16 bits after the doubling below.
    __m128i d_lo = _mm_sub_epi16(_mm_unpacklo_epi8(b, zero), a_lo);
    __m128i d_hi = _mm_sub_epi16(_mm_unpackhi_epi8(b, zero), a_hi);
    d_lo = _mm_add_epi16(d_lo, d_lo);  // 2(b - a) x w >> 16 = (b - a) x w >> 15, rounded down
    d_hi = _mm_add_epi16(d_hi, d_hi);
    // The high half of the product rounds down for negative differences too, as the plain path
    // needs. For a = 21, b = 10 and a quarter weight (8192), -22 x 8192 >> 16 is -3, giving 18,
    // the same as (3 x 21 + 10) / 4 rounded down.
    const __m128i r_lo = _mm_add_epi16(a_lo, _mm_mulhi_epi16(d_lo, w_lo));
    const __m128i r_hi = _mm_add_epi16(a_hi, _mm_mulhi_epi16(d_hi, w_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + sample), _mm_packus_epi16(r_lo, r_hi));
  }
  return g.pixels;
}

// The compiler's 512-bit intrinsics start from undefined registers, which it
// then reports as maybe uninitialised.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a warning only gcc has
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
DUNE9X_TARGET_AVX512VBMI std::uint32_t AcrossGroupsVbmi(const std::uint8_t* src, const AcrossGroups& g,
                                                        std::uint32_t channels, std::uint8_t* row) {
  const std::size_t count = g.load.size();
  for (std::size_t k = 0; k < count; ++k) {
    const __m512i v = _mm512_loadu_si512(src + g.load[k]);
    // Unlike the 16-byte shuffle, this permute can fetch from anywhere in the 64 bytes, so one
    // group can span the whole window.
    const __m512i a = _mm512_permutexvar_epi8(_mm512_loadu_si512(g.a_order[k].data()), v);
    const __m512i b = _mm512_permutexvar_epi8(_mm512_loadu_si512(g.b_order[k].data()), v);
    const std::size_t sample = std::size_t{g.first_pixel[k]} * channels;
    // A group does not store its length; it ends where the next one begins, and the last ends at
    // the covered pixel count.
    const std::uint32_t end = k + 1 < count ? g.first_pixel[k + 1] : g.pixels;
    const std::uint32_t samples = (end - g.first_pixel[k]) * channels;
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i a16 = _mm512_cvtepu8_epi16(h == 0 ? _mm512_castsi512_si256(a) : _mm512_extracti64x4_epi64(a, 1));
      const __m512i b16 = _mm512_cvtepu8_epi16(h == 0 ? _mm512_castsi512_si256(b) : _mm512_extracti64x4_epi64(b, 1));
      __m512i d = _mm512_sub_epi16(b16, a16);
      d = _mm512_add_epi16(d, d);  // as in the 16-byte variant
      const __m512i w = _mm512_loadu_si512(g.weight.data() + sample + 32 * h);
      // Between a and b, so the narrowing keeps every value.
      half[h] = _mm512_cvtepi16_epi8(_mm512_add_epi16(a16, _mm512_mulhi_epi16(d, w)));
    }
    const __m512i r = _mm512_inserti64x4(_mm512_castsi256_si512(half[0]), half[1], 1);
    // Shifting a 64-bit value by 64 is undefined, so a full register gets its own case. 21 pixels
    // of 3 channels give 63 samples and a mask of the low 63 bits.
    const __mmask64 keep = samples >= 64 ? ~__mmask64{0} : (__mmask64{1} << samples) - 1;
    // Only the group's own samples are written, so nothing beyond its last sample in `row` is
    // touched.
    _mm512_mask_storeu_epi8(row + sample, keep, r);
  }
  return g.pixels;
}
#pragma GCC diagnostic pop

// Blends one channel of four pixels; `shift` (0, 8 or 16) picks its byte in each loaded pixel.
// With weights that sum to 2^23 the total is at most 255 x 2^23, just below 2^31, so 32 bits hold
// it.
DUNE9X_TARGET_SSE41 inline __m128i Taps4(__m128i a, __m128i b, __m128i w1, __m128i w2, int shift) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  a = _mm_and_si128(_mm_srli_epi32(a, shift), mask);
  b = _mm_and_si128(_mm_srli_epi32(b, shift), mask);
  return _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(a, w1), _mm_mullo_epi32(b, w2)), 23);
}

// Each tap loads four bytes whatever the channel count, so the source must stay readable up to 3
// bytes past a one-channel pixel and 1 past a three-channel one. The three-channel store writes 16
// bytes for 12 useful ones, so `row` needs four bytes to spare.
DUNE9X_TARGET_SSE41 std::uint32_t AcrossSse41(const std::uint8_t* src, const BilinearAcross& t, std::uint32_t pixels,
                                              std::uint32_t channels, std::uint8_t* row) {
  // Drops the empty fourth byte of each pixel and closes the gaps; the last four bytes become
  // zero.
  const __m128i pack3 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::uint32_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m128i a = _mm_setr_epi32(static_cast<int>(LoadU32(src + t.first[i])),
                                     static_cast<int>(LoadU32(src + t.first[i + 1])),
                                     static_cast<int>(LoadU32(src + t.first[i + 2])),
                                     static_cast<int>(LoadU32(src + t.first[i + 3])));
    const __m128i b = _mm_setr_epi32(static_cast<int>(LoadU32(src + t.second[i])),
                                     static_cast<int>(LoadU32(src + t.second[i + 1])),
                                     static_cast<int>(LoadU32(src + t.second[i + 2])),
                                     static_cast<int>(LoadU32(src + t.second[i + 3])));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.w1 + i));
    const __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.w2 + i));
    const __m128i r = Taps4(a, b, w1, w2, 0);
    // Any count other than 1 takes the three-channel path below.
    if (channels == 1) {
      StoreU32(row + i, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(r, r), r))));
      continue;
    }
    const __m128i px = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi32(Taps4(a, b, w1, w2, 8), 8),
                                                    _mm_slli_epi32(Taps4(a, b, w1, w2, 16), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * std::uint64_t{i}), _mm_shuffle_epi8(px, pack3));
  }
  return i;
}

DUNE9X_TARGET_AVX2 inline __m256i Taps8(__m256i a, __m256i b, __m256i w1, __m256i w2, int shift) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  a = _mm256_and_si256(_mm256_srli_epi32(a, shift), mask);
  b = _mm256_and_si256(_mm256_srli_epi32(b, shift), mask);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, w1), _mm256_mullo_epi32(b, w2)), 23);
}

DUNE9X_TARGET_AVX2 std::uint32_t AcrossAvx2(const std::uint8_t* src, const BilinearAcross& t, std::uint32_t pixels,
                                            std::uint32_t channels, std::uint8_t* row) {
  const __m256i pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // The gathers use a scale of 1, so the tap offsets count bytes even though the base is an int
  // pointer.
  const int* base = reinterpret_cast<const int*>(src);
  std::uint32_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i a = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.first + i)), 1);
    const __m256i b = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.second + i)), 1);
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.w1 + i));
    const __m256i w2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.w2 + i));
    const __m256i r = Taps8(a, b, w1, w2, 0);
    if (channels == 1) {
      const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(r, r), r);  // pixels 0-3 and 4-7 per half
      StoreU32(row + i, static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bytes)));
      // The packs work within each half, so pixels 4 to 7 start at 32-bit element 4.
      StoreU32(row + i + 4, static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4)));
      continue;
    }
    const __m256i px = _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(Taps8(a, b, w1, w2, 8), 8),
                                                          _mm256_slli_epi32(Taps8(a, b, w1, w2, 16), 16)));
    const __m256i packed = _mm256_shuffle_epi8(px, pack3);
    std::uint8_t* out = row + 3 * std::uint64_t{i};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    // Starts at byte 12 and so overwrites the four zero bytes that the first store left behind.
    // This store in turn runs four bytes past the 24 that belong to these pixels.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
  }
  // Up to 7 pixels remain, and the four-pixel path takes another step if it can: of 15 pixels, 8 +
  // 4 are done and 3 are left. The tap arrays move on, but `src` does not, because offsets count
  // from the start of the line.
  return i + AcrossSse41(src, {t.first + i, t.second + i, t.w1 + i, t.w2 + i}, pixels - i, channels,
                         row + std::uint64_t{i} * channels);
}

// One pair of weights serves the whole row, so channels do not matter and n counts samples. Up to
// 15 samples are left over.
DUNE9X_TARGET_AVX2 std::uint64_t DownAvx2(const std::uint8_t* r1, const std::uint8_t* r2, std::uint32_t w1,
                                          std::uint32_t w2, std::uint8_t* out, std::uint64_t n) {
  const __m256i vw1 = _mm256_set1_epi32(static_cast<int>(w1));
  const __m256i vw2 = _mm256_set1_epi32(static_cast<int>(w2));
  std::uint64_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + k));
    const __m256i lo = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(a), vw1),
                                                          _mm256_mullo_epi32(_mm256_cvtepu8_epi32(b), vw2)),
                                         23);
    // The widening reads only the low 8 bytes, so the upper samples are shifted down first.
    const __m256i hi = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(a, 8)), vw1),
                         _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)), vw2)),
        23);
    // Packs work within halves: samples 0-3, 8-11 | 4-7, 12-15.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
  }
  return k;
}

// The same blend 32 samples a step in 512-bit registers; unsigned
// saturation to bytes as the packs above.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a warning only gcc has
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // undefined start registers of the intrinsics
#endif
DUNE9X_TARGET_AVX512VBMI std::uint64_t DownAvx512(const std::uint8_t* r1, const std::uint8_t* r2, std::uint32_t w1,
                                                  std::uint32_t w2, std::uint8_t* out, std::uint64_t n) {
  const __m512i vw1 = _mm512_set1_epi32(static_cast<int>(w1));
  const __m512i vw2 = _mm512_set1_epi32(static_cast<int>(w2));
  // A lambda is a function of its own, so it names the instruction set again for the intrinsics
  // inside it.
  const auto blend = [&](__m128i a, __m128i b) DUNE9X_TARGET_AVX512VBMI __attribute__((always_inline)) {
    const __m512i sum = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvtepu8_epi32(a), vw1),
                                         _mm512_mullo_epi32(_mm512_cvtepu8_epi32(b), vw2));
    // Narrows 16 sums to 16 bytes in order, so the reordering that DownAvx2 needs after its packs
    // falls away.
    return _mm512_cvtusepi32_epi8(_mm512_srli_epi32(sum, 23));
  };
  std::uint64_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + k));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k + 16));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), blend(a0, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 16), blend(a1, b1));
  }
  // The 16-sample loop gets the remainder: for n = 60 this path does 32, DownAvx2 another 16, and
  // 12 are left to the caller.
  return k + DownAvx2(r1 + k, r2 + k, w1, w2, out + k, n - k);
}
#pragma GCC diagnostic pop

}  // namespace
#endif

// Returns pixels, in multiples of four; the over-reads and over-writes of the row functions above
// are the caller's to allow for.
std::uint32_t BilinearAcrossKernel(const std::uint8_t* src, const BilinearAcross& taps, std::uint32_t pixels,
                                   std::uint32_t channels, std::uint8_t* row, std::uint32_t simd_flags) {
  switch (ChooseSimdLevel(simd_flags)) {
#if defined(DUNE9X_SIMD_X86)
    case SimdLevel::kAvx2: return AcrossAvx2(src, taps, pixels, channels, row);
    case SimdLevel::kSse41: return AcrossSse41(src, taps, pixels, channels, row);
#endif
    default: break;
  }
  (void)src, (void)taps, (void)pixels, (void)channels, (void)row;
  return 0;
}

std::uint32_t AcrossGroupsKernel(const std::uint8_t* src, const AcrossGroups& groups, std::uint32_t channels,
                                 std::uint8_t* row, std::uint32_t simd_flags) {
#if defined(DUNE9X_SIMD_X86)
  if (ChooseSimdLevel(simd_flags) != SimdLevel::kScalar) {
    if (groups.window == 64) {
      // Groups built for 64 bytes hold indexes up to 63, which a 16-byte shuffle cannot follow.
      // Without the VBMI flag nothing is done, and the caller must process the line another way.
      return (simd_flags & kSimdAvx512Vbmi) != 0 ? AcrossGroupsVbmi(src, groups, channels, row) : 0;
    }
    return AcrossGroupsSsse3(src, groups, channels, row);
  }
#endif
  (void)src, (void)groups, (void)channels, (void)row, (void)simd_flags;
  return 0;
}

// Returns samples, not pixels. Only the AVX2 level has a vector path here; at the SSE4.1 level the
// result is 0 and the caller blends the whole row.
std::uint64_t BilinearDownKernel(const std::uint8_t* r1, const std::uint8_t* r2, std::uint32_t w1, std::uint32_t w2,
                                 std::uint8_t* out, std::uint64_t n, std::uint32_t simd_flags) {
#if defined(DUNE9X_SIMD_X86)
  if (ChooseSimdLevel(simd_flags) == SimdLevel::kAvx2) {
    return (simd_flags & kSimdAvx512Vbmi) != 0 ? DownAvx512(r1, r2, w1, w2, out, n) : DownAvx2(r1, r2, w1, w2, out, n);
  }
#endif
  (void)r1, (void)r2, (void)w1, (void)w2, (void)out, (void)n, (void)simd_flags;
  return 0;
}

}  // namespace oemdriver::imageproc
