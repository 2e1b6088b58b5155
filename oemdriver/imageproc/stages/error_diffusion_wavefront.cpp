/*
 * Diffuses error over a batch of gray lines at once by giving each line one SIMD lane and starting
 * it two steps after the line above. Run lays the darkness out by step, computes the pixels' sums,
 * repairs lines that began from a wrong guess, turns the sums into white flags and writes the
 * error rows that later lines read. The skewed darkness and sums are shared by these phases, so
 * their order is fixed. Allocate has to succeed before BatchLines offers a batch, and Run takes
 * only a line count that BatchLines returned.
 */
#include "oemdriver/imageproc/stages/error_diffusion_wavefront.h"

#include "oemdriver/imageproc/stage_alloc.h"
#include "oemdriver/imageproc/stages/error_diffusion_rules.h"
#include "oemdriver/imageproc/stages/simd_target.h"

namespace oemdriver::imageproc {

namespace {

// The entering error an even line of a batch starts from: right margins are
// mostly white, where errors die out.
constexpr int kGuessedEntering = 0;
// An odd line always enters with the buffer entry no line writes.
constexpr int kOddEntering = -1;

// The last line ends 2 * (lines - 1) steps after the first, so 100 pixels in 8 lines take 114
// steps. Two is the smallest lag that works: pixel j needs the error above pixel j + 1, and with a
// lag of one both would fall in the same step.
std::uint32_t Steps(std::uint32_t pixel, std::uint32_t lines) { return pixel + 2 * (lines - 1); }

// Lines of one batch as the steps laid them out: line i's pixel j at step j + 2i.
struct SkewedBatch {
  std::int16_t* sums;
  const std::int16_t* dark;
  std::uint32_t lines;
  std::int16_t& Sum(std::uint32_t i, std::uint32_t j) const { return sums[(std::size_t{j} + 2 * i) * lines + i]; }
  // Includes the marker bit, as Diffuse expects it.
  int Dark(std::uint32_t i, std::uint32_t j) const { return dark[(std::size_t{j} + 2 * i) * lines + i]; }
};

struct BatchLayout {
  std::uint32_t pixel, lines, steps;
};

// The gray lines of a batch.
struct GrayLines {
  const std::uint8_t* in;
  bool ends_packet;
  const std::uint8_t* Line(const BatchLayout& l, std::uint32_t i) const { return in + std::size_t{i} * l.pixel; }
  // The last line of a packet stands in as its own lower neighbour. When the batch ends earlier,
  // its last line looks one line past the batch, so `in` must hold that line too. A wrong
  // `ends_packet` changes the markers or reads beyond the input.
  const std::uint8_t* Below(const BatchLayout& l, std::uint32_t i) const {
    return i + 1 == l.lines && ends_packet ? Line(l, i) : Line(l, i + 1);
  }
};

// Darkness of lines [from, to) at step t, in step order: before its first
// pixel a line keeps its entering error, after its last it idles at zero.
void SkewDarkStep(const BatchLayout& l, std::uint32_t t, std::uint32_t from, std::uint32_t to, const GrayLines& gray,
                  const std::int16_t* start, std::int16_t* dark) {
  std::int16_t* at = dark + std::size_t{t} * l.lines;
  for (std::uint32_t i = from; i < to; ++i) {
    if (t < 2 * i) {
      // The marker makes the step drop all diffused error, so the sum stays at the entering one
      // until step 2i. The line below needs this as well: its first pixel reads this line's
      // entering error as the one above-left. An entering error of -1 is the sum 254, stored here
      // as 254 | 0x100.
      at[i] = static_cast<std::int16_t>(start[i] | kNoDiffusion);
    } else if (t - 2 * i >= l.pixel) {
      // Darkness 0 with the error dropped gives sum 0, and so error 0, for the rest of the batch.
      at[i] = kNoDiffusion;
    } else {
      const std::uint32_t j = t - 2 * i;
      // The last pixel is its own right neighbour, which takes the two horizontal differences out
      // of the variation.
      const std::uint32_t right = j + 1 < l.pixel ? j + 1 : j;
      const std::uint8_t* line = gray.Line(l, i);
      const std::uint8_t* below = gray.Below(l, i);
      at[i] = Darkness(line[j], line[right], below[j], below[right]);
    }
  }
}

// White or black of lines [from, to) from their sums at step t.
void UnskewWhiteStep(const BatchLayout& l, std::uint32_t t, std::uint32_t from, std::uint32_t to,
                     const std::int16_t* sums, std::uint8_t* white) {
  const std::int16_t* at = sums + std::size_t{t} * l.lines;
  for (std::uint32_t i = from; i < to; ++i) {
    // Steps outside the line hold only the entering sum or the idle zero and have no pixel to go
    // to.
    if (t >= 2 * i && t - 2 * i < l.pixel) white[std::size_t{i} * l.pixel + t - 2 * i] = PixelSum{at[i]}.White();
  }
}

#if defined(DUNE9X_SIMD_X86)
// Transposes eight rows of eight 16-bit entries.
DUNE9X_TARGET_SSE41 inline void Transpose8(__m128i* r) {
  // Three rounds of interleaving, with 16-, 32- and 64-bit units, move entry c of row r to entry r
  // of row c. The index patterns of `a` and `b` put the results in order, so they must change
  // together.
  __m128i a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    b[4 * k] = _mm_unpacklo_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 1] = _mm_unpackhi_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 2] = _mm_unpacklo_epi32(a[4 * k + 1], a[4 * k + 3]);
    b[4 * k + 3] = _mm_unpackhi_epi32(a[4 * k + 1], a[4 * k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
    r[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
  }
}

// Whether the eight steps from t are inside the lines of all eight lanes
// from i0, with `margin` more pixels to their right, so that one tile can
// be transposed.
bool InsideTile(const BatchLayout& l, std::uint32_t i0, std::uint32_t t, std::uint32_t margin = 0,
                std::uint32_t steps = 8) {
  return t >= 2 * (i0 + 7) && std::int64_t{t} + steps + margin - 2 * std::int64_t{i0} <= l.pixel;
}

// Darkness of eight pixels from j, each with a right neighbour.
DUNE9X_TARGET_SSE41 inline __m128i Dark8(const std::uint8_t* line, const std::uint8_t* below) {
  const auto load = [](const std::uint8_t* p) DUNE9X_TARGET_SSE41 __attribute__((always_inline)) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  };
  // One of the two saturating differences is zero, so OR yields the absolute value. It is widened
  // to 16 bits because four of them can add up to 1020.
  const auto absdiff = [](__m128i a, __m128i b) DUNE9X_TARGET_SSE41 __attribute__((always_inline)) {
    return _mm_cvtepu8_epi16(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
  };
  // The loads at + 1 touch the ninth pixel, which is why callers ask InsideTile for a margin of 1.
  const __m128i v = load(line), vr = load(line + 1), vb = load(below), vbr = load(below + 1);
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(absdiff(v, vb), absdiff(v, vr)),
                                    _mm_add_epi16(absdiff(vbr, vb), absdiff(vbr, vr)));
  // Must give the same result as Darkness, since the edges of each line go through the scalar
  // function.
  const __m128i flag = _mm_and_si128(_mm_cmpgt_epi16(sum, _mm_set1_epi16(kVariationLimit)),
                                     _mm_set1_epi16(kNoDiffusion));
  return _mm_or_si128(_mm_sub_epi16(_mm_set1_epi16(255), _mm_cvtepu8_epi16(v)), flag);
}

// Thirty-two steps of eight lines from i0 at once: 512-bit registers hold
// four 8 x 8 tiles side by side, one in each 128-bit lane.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a warning only gcc has
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // undefined start registers of the intrinsics
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
DUNE9X_TARGET_AVX512VBMI inline __m512i AbsDiff16(__m256i a, __m256i b) {
  return _mm512_cvtepu8_epi16(_mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)));
}

// Transposes eight rows of 16-bit entries as four 8 x 8 tiles, one in each
// 128-bit lane.
DUNE9X_TARGET_AVX512VBMI inline void Transpose8InLanes(__m512i* r) {
  // The unpack intrinsics work inside each 128-bit lane, so the rounds of Transpose8 carry over
  // unchanged and the four tiles never mix.
  __m512i a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm512_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm512_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    b[4 * k] = _mm512_unpacklo_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 1] = _mm512_unpackhi_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 2] = _mm512_unpacklo_epi32(a[4 * k + 1], a[4 * k + 3]);
    b[4 * k + 3] = _mm512_unpackhi_epi32(a[4 * k + 1], a[4 * k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[2 * k] = _mm512_unpacklo_epi64(b[k], b[k + 4]);
    r[2 * k + 1] = _mm512_unpackhi_epi64(b[k], b[k + 4]);
  }
}

// Requires InsideTile with 32 steps and a margin of 1, as each line reads 33 pixels from its own
// j. The result equals that of four 8 x 8 tiles.
DUNE9X_TARGET_AVX512VBMI void SkewDarkTile32(const BatchLayout& l, const GrayLines& gray, std::uint32_t i0,
                                             std::uint32_t t, std::int16_t* dark) {
  const __m512i limit = _mm512_set1_epi16(kVariationLimit), marker = _mm512_set1_epi16(kNoDiffusion);
  const __m512i white = _mm512_set1_epi16(255);
  __m512i r[8];
  for (std::uint32_t k = 0; k < 8; ++k) {
    // Each line down starts two pixels further left, so that every row of the tile begins at the
    // same step t.
    const std::uint32_t i = i0 + k, j = t - 2 * i;
    const std::uint8_t* line = gray.Line(l, i) + j;
    const std::uint8_t* below = gray.Below(l, i) + j;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
    const __m256i vr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 1));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below));
    const __m256i vbr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + 1));
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(AbsDiff16(v, vb), AbsDiff16(v, vr)),
                                         _mm512_add_epi16(AbsDiff16(vbr, vb), AbsDiff16(vbr, vr)));
    const __m512i flag = _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(sum, limit), marker);
    r[k] = _mm512_or_si512(_mm512_sub_epi16(white, _mm512_cvtepu8_epi16(v)), flag);
  }
  Transpose8InLanes(r);
  // Lane q of row a is step t + 8q + a.
  for (std::uint32_t k = 0; k < 8; ++k) {
    std::int16_t* at = dark + std::size_t{t + k} * l.lines + i0;
    // Neighbouring 128-bit lanes are eight steps apart, hence eight rows of the skewed array.
    const std::size_t eight_steps = std::size_t{8} * l.lines;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_extracti32x4_epi32(r[k], 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + eight_steps), _mm512_extracti32x4_epi32(r[k], 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * eight_steps), _mm512_extracti32x4_epi32(r[k], 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * eight_steps), _mm512_extracti32x4_epi32(r[k], 3));
  }
}

// White or black of 32 steps of eight lines from i0 at once.
DUNE9X_TARGET_AVX512VBMI void UnskewWhiteTile32(const BatchLayout& l, const std::int16_t* sums, std::uint32_t i0,
                                                std::uint32_t t, std::uint8_t* white) {
  const std::size_t eight_steps = std::size_t{8} * l.lines;
  __m512i r[8];
  // Gathers the same lane layout that the darkness tile scatters: lane q of row k is step t + k +
  // 8q. After transposing, row k holds 32 consecutive pixels of line i0 + k.
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::int16_t* at = sums + std::size_t{t + k} * l.lines + i0;
    const auto row = [&](std::size_t q) DUNE9X_TARGET_AVX512VBMI __attribute__((always_inline)) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + q * eight_steps));
    };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(row(0)), row(1), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(row(2)), row(3), 1);
    r[k] = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }
  Transpose8InLanes(r);
  const __m512i c128 = _mm512_set1_epi16(128);
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint32_t i = i0 + k;
    // A sum below 128 is white, the same limit as in PixelSum::White; negative sums count as white
    // too.
    const __mmask64 is_white = _mm512_cmplt_epi16_mask(r[k], c128);
    // The mask has 32 bits in use, so the flags fill just the lower half of the register.
    const __m256i bytes = _mm512_castsi512_si256(_mm512_maskz_set1_epi8(is_white, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(white + std::size_t{i} * l.pixel + t - 2 * i), bytes);
  }
}
#pragma GCC diagnostic pop

// Handles lines in groups of eight, so `lines` has to be a multiple of eight. Within a group it
// takes the largest tile that fits at step t and single steps at both slanted ends, where some
// lines have not begun or are finished. Tiles and steps write identical entries, so where they
// meet does not matter.
DUNE9X_TARGET_SSE41 void SkewDarkSse41(const BatchLayout& l, const GrayLines& gray, const std::int16_t* start,
                                       std::int16_t* dark, bool wide) {
  for (std::uint32_t i0 = 0; i0 < l.lines; i0 += 8) {
    for (std::uint32_t t = 0; t < l.steps;) {
      // `wide` must be set only where AVX-512 VBMI can run, because the tile function is compiled
      // for it.
      if (wide && InsideTile(l, i0, t, 1, 32)) {
        SkewDarkTile32(l, gray, i0, t, dark);
        t += 32;
        continue;
      }
      if (!InsideTile(l, i0, t, 1)) {
        SkewDarkStep(l, t++, i0, i0 + 8, gray, start, dark);
        continue;
      }
      __m128i r[8];
      for (std::uint32_t b = 0; b < 8; ++b) {
        const std::uint32_t i = i0 + b, j = t - 2 * i;
        r[b] = Dark8(gray.Line(l, i) + j, gray.Below(l, i) + j);
      }
      Transpose8(r);
      for (std::uint32_t a = 0; a < 8; ++a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dark + std::size_t{t + a} * l.lines + i0), r[a]);
      }
      t += 8;
    }
  }
}

// The reverse walk of SkewDarkSse41 with the same tiling. It needs no margin, as a flag depends on
// its own sum alone.
DUNE9X_TARGET_SSE41 void UnskewWhiteSse41(const BatchLayout& l, const std::int16_t* sums, std::uint8_t* white,
                                          bool wide) {
  const __m128i c128 = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
  for (std::uint32_t i0 = 0; i0 < l.lines; i0 += 8) {
    for (std::uint32_t t = 0; t < l.steps;) {
      if (wide && InsideTile(l, i0, t, 0, 32)) {
        UnskewWhiteTile32(l, sums, i0, t, white);
        t += 32;
        continue;
      }
      if (!InsideTile(l, i0, t)) {
        UnskewWhiteStep(l, t++, i0, i0 + 8, sums, white);
        continue;
      }
      __m128i r[8];
      for (std::uint32_t a = 0; a < 8; ++a) {
        r[a] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + std::size_t{t + a} * l.lines + i0));
      }
      Transpose8(r);
      for (std::uint32_t b = 0; b < 8; b += 2) {
        const __m128i w0 = _mm_and_si128(_mm_cmpgt_epi16(c128, r[b]), one);
        const __m128i w1 = _mm_and_si128(_mm_cmpgt_epi16(c128, r[b + 1]), one);
        // Packs two lines into one register: the low eight bytes belong to line i, the high eight
        // to line i + 1.
        const __m128i both = _mm_packus_epi16(w0, w1);
        const std::uint32_t i = i0 + b;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(white + std::size_t{i} * l.pixel + t - 2 * i), both);
        // Line i + 1 is two pixels behind line i at the same step, hence the extra - 2.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(white + std::size_t{i + 1} * l.pixel + t - 2 * i - 2),
                         _mm_srli_si128(both, 8));
      }
      t += 8;
    }
  }
}
#endif

#if defined(DUNE9X_SIMD_X86)
// All steps of a batch of 8 * kRegs lines. Each lane is one line; the line
// above a lane is the lane before it, one step earlier.
template <int kRegs>
DUNE9X_TARGET_SSE41 void RunSteps(const std::int16_t* dark, std::uint32_t pixel, const std::int16_t* prev,
                                  const std::int16_t* start, std::int16_t* sums) {
  constexpr std::uint32_t kLines = 8 * kRegs;
  const std::uint32_t steps = Steps(pixel, kLines);
  const __m128i c127 = _mm_set1_epi16(127), c255 = _mm_set1_epi16(255), c256 = _mm_set1_epi16(256);
  const __m128i c1785 = _mm_set1_epi16(7 * 255), c15 = _mm_set1_epi16(15), ones = _mm_set1_epi16(-1);
  // Lane masks for the last pixel of each line, whose weights differ.
  alignas(16) std::int16_t lane_bits[16] = {0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  // s holds each line's latest sum. u1 and u2 hold the errors of the line above from two and three
  // steps back, which lie directly above and above-left of the current pixel.
  __m128i s[kRegs], u1[kRegs], u2[kRegs];
  for (int g = 0; g < kRegs; ++g) {
    // Zeros will do for all lanes but the first: the others drop diffused error until their own
    // first pixel, and by then these values have been shifted out.
    s[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 8 * g));
    u1[g] = _mm_setzero_si128();
    u2[g] = _mm_setzero_si128();
  }
  // Lane 0 has no lane before it, so it starts with entries 1 and 0 of the stored error row, and
  // each step feeds it entry t + 2.
  u1[0] = _mm_cvtsi32_si128(static_cast<std::uint16_t>(prev[1]));
  u2[0] = _mm_cvtsi32_si128(static_cast<std::uint16_t>(prev[0]));
  const auto step = [&](std::uint32_t t, bool tail) DUNE9X_TARGET_SSE41 __attribute__((always_inline)) {
    __m128i e[kRegs], e7[kRegs];
    // All errors are formed before the next loop changes any sum, since register g takes the last
    // lane of register g - 1 as it stood one step earlier.
    for (int g = 0; g < kRegs; ++g) {
      const __m128i black = _mm_cmpgt_epi16(s[g], c127);
      // Sums outside 0..255 pass on no error, as in PixelSum::Kept.
      const __m128i kept = _mm_and_si128(_mm_cmpgt_epi16(s[g], ones), _mm_cmpgt_epi16(c256, s[g]));
      e[g] = _mm_and_si128(_mm_sub_epi16(s[g], _mm_and_si128(black, c255)), kept);
      const __m128i s7 = _mm_sub_epi16(_mm_slli_epi16(s[g], 3), s[g]);
      // For s = 200, which is black, the error is 200 - 255 = -55 and this gives 1400 - 1785 =
      // -385, seven times that. Sums stay between -127 and 382, so 8 * s fits in 16 bits.
      e7[g] = _mm_and_si128(_mm_sub_epi16(s7, _mm_and_si128(black, c1785)), kept);
    }
    // Entry `pixel` is the last of the row, so past it zero goes in. The cast to unsigned keeps a
    // negative error from spilling its sign bits into lane 1.
    const int from_above = t + 2 <= pixel ? static_cast<std::uint16_t>(prev[t + 2]) : 0;
    for (int g = 0; g < kRegs; ++g) {
      const __m128i carry = g == 0 ? _mm_cvtsi32_si128(from_above) : _mm_srli_si128(e[g - 1], 14);
      // Moves each line's error one lane up, to the line below it; the carry fills lane 0.
      const __m128i u = _mm_or_si128(_mm_slli_si128(e[g], 2), carry);
      __m128i near = u;
      // Five times the error directly above plus once the one above-left; the error above-right is
      // tripled further down.
      __m128i rest = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(u1[g], 2), u1[g]), u2[g]);
      if (tail) {
        // Lane k / 2 is at its last pixel: nine times the error above-left.
        const std::uint32_t k = t - (pixel - 1);
        const std::uint32_t lane = k / 2;
        __m128i m = _mm_setzero_si128();
        if (k % 2 == 0 && lane / 8 == static_cast<std::uint32_t>(g)) {
          // Sliding the load over the single -1 puts it in lane `lane % 8`: for lane 2 the load
          // starts at entry 5, and entry 7 lands in lane 2.
          m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_bits + 7 - lane % 8));
        }
        // The last pixel has no neighbour above-right, so its tripled term is cleared and all nine
        // parts go to the error above-left.
        near = _mm_andnot_si128(m, u);
        const __m128i nine = _mm_add_epi16(_mm_slli_epi16(u2[g], 3), u2[g]);
        rest = _mm_or_si128(_mm_andnot_si128(m, rest), _mm_and_si128(m, nine));
      }
      const __m128i above = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(near, 1), near), rest);
      const __m128i w = _mm_add_epi16(e7[g], above);
      // Adding 15 to negative values makes the shift round towards zero, as Diffuse does: -17
      // becomes -2 >> 4 = -1, where a plain shift would give -2.
      const __m128i q = _mm_srai_epi16(_mm_add_epi16(w, _mm_and_si128(_mm_srai_epi16(w, 15), c15)), 4);
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dark + std::size_t{t} * kLines + 8 * g));
      // The marker turns into mask 0, which drops the error; without it the mask is -1 and q
      // passes.
      const __m128i keep = _mm_sub_epi16(_mm_srai_epi16(d, 8), _mm_set1_epi16(1));
      s[g] = _mm_add_epi16(_mm_and_si128(d, c255), _mm_and_si128(q, keep));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + std::size_t{t} * kLines + 8 * g), s[g]);
      // An error seen above-right now is directly above at the next step and above-left at the one
      // after. u2 has to take u1 before u1 is replaced.
      u2[g] = u1[g];
      u1[g] = u;
    }
  };
  std::uint32_t t = 0;
  // No line is at its last pixel before step pixel - 1, so the main loop can leave out the tail
  // test.
  for (; t + 1 < pixel; ++t) step(t, false);
  for (; t < steps; ++t) step(t, true);
}

// The same steps with 32 lines a register, for processors with 512-bit
// registers.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a warning only gcc has
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // undefined start registers of the intrinsics
#endif
// Must produce the same sums as RunSteps<4> when kRegs is 1. Masks replace the AND operations, and
// the skewed array has the same layout with 32 * kRegs entries per step.
template <int kRegs>
DUNE9X_TARGET_AVX512VBMI void RunStepsAvx512(const std::int16_t* dark, std::uint32_t pixel, const std::int16_t* prev,
                                             const std::int16_t* start, std::int16_t* sums) {
  constexpr std::uint32_t kLines = 32 * kRegs;
  const std::uint32_t steps = Steps(pixel, kLines);
  const __m512i c127 = _mm512_set1_epi16(127), c255 = _mm512_set1_epi16(255), c256 = _mm512_set1_epi16(256);
  const __m512i c1785 = _mm512_set1_epi16(7 * 255), c15 = _mm512_set1_epi16(15), ones = _mm512_set1_epi16(-1);
  // Lane i takes lane i - 1 of the second operand; lane 0 takes lane 31 of the first.
  alignas(64) std::int16_t shift[32];
  for (int i = 0; i < 32; ++i) shift[i] = static_cast<std::int16_t>(i == 0 ? 31 : 32 + i - 1);
  const __m512i by_one = _mm512_load_si512(shift);
  __m512i s[kRegs], u1[kRegs], u2[kRegs];
  for (int g = 0; g < kRegs; ++g) {
    s[g] = _mm512_loadu_si512(start + 32 * g);
    u1[g] = _mm512_setzero_si512();
    u2[g] = _mm512_setzero_si512();
  }
  // Mask 1 sets lane 0 alone, the line that continues from the stored error row.
  u1[0] = _mm512_maskz_set1_epi16(1, prev[1]);
  u2[0] = _mm512_maskz_set1_epi16(1, prev[0]);
  const auto step = [&](std::uint32_t t, bool tail) DUNE9X_TARGET_AVX512VBMI __attribute__((always_inline)) {
    __m512i e[kRegs], e7[kRegs];
    for (int g = 0; g < kRegs; ++g) {
      const __mmask32 black = _mm512_cmpgt_epi16_mask(s[g], c127);
      const __mmask32 kept = _mm512_cmpgt_epi16_mask(s[g], ones) & _mm512_cmpgt_epi16_mask(c256, s[g]);
      e[g] = _mm512_maskz_sub_epi16(kept, s[g], _mm512_maskz_mov_epi16(black, c255));
      const __m512i s7 = _mm512_sub_epi16(_mm512_slli_epi16(s[g], 3), s[g]);
      e7[g] = _mm512_maskz_sub_epi16(kept, s7, _mm512_maskz_mov_epi16(black, c1785));
    }
    const std::int16_t from_above = t + 2 <= pixel ? prev[t + 2] : 0;
    for (int g = 0; g < kRegs; ++g) {
      // The permutation picks lane 31 of the carry, so a broadcast serves for the first register
      // and the previous errors for later ones.
      const __m512i carry = g == 0 ? _mm512_set1_epi16(from_above) : e[g - 1];
      const __m512i u = _mm512_permutex2var_epi16(carry, by_one, e[g]);
      __m512i near = u;
      __m512i rest = _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(u1[g], 2), u1[g]), u2[g]);
      if (tail) {
        const std::uint32_t k = t - (pixel - 1);
        const std::uint32_t lane = k / 2;
        // The bit of the one line at its last pixel, if that line is in this register.
        const __mmask32 m = k % 2 == 0 && lane / 32 == static_cast<std::uint32_t>(g) ? __mmask32{1} << (lane % 32) : 0;
        near = _mm512_maskz_mov_epi16(static_cast<__mmask32>(~m), u);
        rest = _mm512_mask_mov_epi16(rest, m, _mm512_add_epi16(_mm512_slli_epi16(u2[g], 3), u2[g]));
      }
      const __m512i above = _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(near, 1), near), rest);
      const __m512i w = _mm512_add_epi16(e7[g], above);
      const __m512i q = _mm512_srai_epi16(_mm512_add_epi16(w, _mm512_and_si512(_mm512_srai_epi16(w, 15), c15)), 4);
      const __m512i d = _mm512_loadu_si512(dark + std::size_t{t} * kLines + 32 * g);
      const __m512i low = _mm512_and_si512(d, c255);
      // Values below 256 carry no marker and get the quotient added; the others keep their bare
      // darkness.
      s[g] = _mm512_mask_add_epi16(low, _mm512_cmplt_epi16_mask(d, c256), low, q);
      _mm512_storeu_si512(sums + std::size_t{t} * kLines + 32 * g, s[g]);
      u2[g] = u1[g];
      u1[g] = u;
    }
  };
  std::uint32_t t = 0;
  for (; t + 1 < pixel; ++t) step(t, false);
  for (; t < steps; ++t) step(t, true);
}
#pragma GCC diagnostic pop
#endif

// Redoes what the guessed entering errors got wrong, line by line in order.
// Returns each line's true entering error in `entering`.
void Repair(const SkewedBatch& b, std::uint32_t pixel, bool first_even, int* entering) {
  // Entry numbers follow the error rows: entry 0 is the error entering the line and entry j + 1
  // that of pixel j. Reading through the sums means that a line sees the repaired values of the
  // line above.
  const auto error = [&](std::uint32_t i, std::uint32_t entry) {
    return entry == 0 ? entering[i] : PixelSum{b.Sum(i, entry - 1)}.Error();
  };
  std::int64_t changed = -1;  // highest changed error entry of the line above
  for (std::uint32_t i = 1; i < b.lines; ++i) {
    const bool even = (i % 2 == 0) == first_even;
    // An even line enters with the last error of the odd line before it. In the skewed order that
    // pixel comes after the even line has begun, hence the guess. It is final here because line i
    // - 1 has already been repaired.
    entering[i] = even ? error(i - 1, pixel) : kOddEntering;
    // A wrong guess counts as a change of entry 0, which the first pixel of the line below reads
    // as well.
    std::int64_t line_changed = entering[i] != (even ? kGuessedEntering : kOddEntering) ? 0 : -1;
    if (line_changed >= 0 || changed >= 0) {
      PixelSum left = PixelSum::Of(entering[i]);
      for (std::uint32_t j = 0; j < pixel; ++j) {
        const int above = j + 1 < pixel ? 3 * error(i - 1, j + 2) + 5 * error(i - 1, j + 1) + error(i - 1, j)
                                        : 9 * error(i - 1, j);
        const PixelSum sum = Diffuse(left, above, b.Dark(i, j));
        std::int16_t& slot = b.Sum(i, j);
        if (sum.s != slot) {
          slot = static_cast<std::int16_t>(sum.s);
          // Pixel j owns entry j + 1. Since j rises, the last assignment leaves the highest
          // changed entry.
          line_changed = j + 1;
        } else if (j >= changed) {
          break;  // same sum, and the line above is unchanged from here on
        }
        left = sum;
      }
    }
    changed = line_changed;
  }
}

}  // namespace

namespace {
// Selects both the 32-step tiles and the 512-bit steps; a scalar level overrules the AVX-512 flag.
bool WideLanes(std::uint32_t simd_flags) {
  return ChooseSimdLevel(simd_flags) != SimdLevel::kScalar && (simd_flags & kSimdAvx512Vbmi) != 0;
}
}  // namespace

bool DiffusionWavefront::Allocate(std::uint32_t pixel) {
  const std::size_t rows = std::size_t{kMaxLines} * pixel;
  // Sized for the largest batch. Smaller batches use the front of the same arrays with shorter
  // rows.
  const std::size_t skewed = std::size_t{Steps(pixel, kMaxLines)} * kMaxLines;
  skewed_dark_ = AllocateArray<std::int16_t>(skewed);
  sums_ = AllocateArray<std::int16_t>(skewed);
  white_ = AllocateArray<std::uint8_t>(rows);
  // A zero width marks a failed allocation; BatchLines then returns 0 and the caller keeps to its
  // own line loops.
  pixel_ = skewed_dark_ && sums_ && white_ ? pixel : 0;
  return pixel_ != 0;
}

std::uint32_t DiffusionWavefront::BatchLines(std::uint32_t available, std::uint32_t simd_flags) const {
  if (pixel_ == 0 || ChooseSimdLevel(simd_flags) == SimdLevel::kScalar) return 0;
  // Takes the largest size that the remaining lines fill, halving from kMaxLines. Fewer than eight
  // lines give 0 and are left to the caller.
  for (std::uint32_t lines = kMaxLines; lines >= 8; lines /= 2) {
    if (available >= lines) return lines;
  }
  return 0;
}

void DiffusionWavefront::Run(std::uint32_t lines, const std::uint8_t* in, bool ends_packet, bool first_even,
                             std::int16_t* buffer, std::uint32_t simd_flags) {
  const std::uint32_t pixel = pixel_;
  const std::uint32_t steps = Steps(pixel, lines);
  // The row of the line before the batch. The buffer is not written until the sums are final, so
  // this row stays intact through all steps.
  const std::int16_t* prev = buffer + (first_even ? 0 : pixel);
  int entering[kMaxLines] = {};
  std::int16_t start[kMaxLines] = {};
  for (std::uint32_t i = 0; i < lines; ++i) {
    const bool even = (i % 2 == 0) == first_even;
    entering[i] = i == 0 ? buffer[first_even ? pixel : 0] : even ? kGuessedEntering : kOddEntering;
    // The lanes carry sums, not errors, so the error is turned into a sum that yields it: -1
    // becomes 254.
    start[i] = static_cast<std::int16_t>(PixelSum::Of(entering[i]).s);
  }
  std::int16_t* dark = skewed_dark_.get();
  const BatchLayout layout{pixel, lines, steps};
  const GrayLines gray{in, ends_packet};
#if defined(DUNE9X_SIMD_X86)
  SkewDarkSse41(layout, gray, start, dark, WideLanes(simd_flags));
#else
  for (std::uint32_t t = 0; t < steps; ++t) SkewDarkStep(layout, t, 0, lines, gray, start, dark);
#endif
#if defined(DUNE9X_SIMD_X86)
  // One 512-bit register of 32 lines is faster than two: the skewed
  // arrays of a batch of 64 no longer stay in the cache.
  switch (lines) {
    // The template argument times eight must equal `lines`, because it sets the row width of the
    // skewed arrays. The default branch computes exactly 32 lines either way.
    case 8: RunSteps<1>(dark, pixel, prev, start, sums_.get()); break;
    case 16: RunSteps<2>(dark, pixel, prev, start, sums_.get()); break;
    default:
      if (WideLanes(simd_flags)) {
        RunStepsAvx512<1>(dark, pixel, prev, start, sums_.get());
      } else {
        RunSteps<4>(dark, pixel, prev, start, sums_.get());
      }
      break;
  }
#endif
  const SkewedBatch batch{sums_.get(), dark, lines};
  // Has to come before the white flags and the error rows are taken from the sums, and it still
  // needs the darkness as laid out.
  Repair(batch, pixel, first_even, entering);
#if defined(DUNE9X_SIMD_X86)
  UnskewWhiteSse41(layout, sums_.get(), white_.get(), WideLanes(simd_flags));
#else
  for (std::uint32_t t = 0; t < steps; ++t) UnskewWhiteStep(layout, t, 0, lines, sums_.get(), white_.get());
#endif
  // The error rows the next lines read: those of the batch's last two lines.
  for (std::uint32_t i = lines - 2; i < lines; ++i) {
    const bool even = (i % 2 == 0) == first_even;
    std::int16_t* cur = buffer + (even ? pixel : 0);
    // Entry 0 is left alone. In the odd row it must keep its value for all later odd lines; in the
    // even row it is the odd row's last entry, so the odd line's last error becomes the entering
    // error of the next even line.
    for (std::uint32_t j = 0; j < pixel; ++j) cur[j + 1] = static_cast<std::int16_t>(PixelSum{batch.Sum(i, j)}.Error());
  }
}

}  // namespace oemdriver::imageproc
