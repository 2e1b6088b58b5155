// Stage 15 "Gray 8 to Error Diffusion": darkness with 7/3/5/1 error weights
// from the left and the line above, switched off on strong local variation.
// Two error rows share one buffer: the last error of row 0 is the first entry
// of row 1, which the pattern depends on.
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/bilevel_packer.h"
#include "oemdriver/imageproc/stages/error_diffusion_rules.h"
#include "oemdriver/imageproc/stages/error_diffusion_wavefront.h"
#include "oemdriver/imageproc/stages/simd_target.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

struct ErrorDiffusionState : StagePrivate {
  std::uint32_t line_counter = 0;
  std::uint32_t pixel = 0;
  std::unique_ptr<std::int16_t[]> errors;  // 2 * pixel entries and room behind
  std::uint32_t entries = 0;
  std::unique_ptr<std::int32_t[]> above;  // per line: the weighted errors of the line above
  std::unique_ptr<std::int16_t[]> dark;   // per line: darkness, or a marker to drop the error
  std::unique_ptr<std::int16_t[]> odd_dark;       // the same for the second line of a pair
  std::unique_ptr<std::uint8_t[]> white;          // per pixel of a line pair: 1 = white
  BilevelCarry carry;
  DiffusionWavefront wavefront;  // scratch taken on the first packet that can use it
  bool wavefront_tried = false;
};

}  // namespace

void ErrorDiffusionInit(ImageProcessStage& stage) {
  const std::uint32_t pixel = PixelParams::Read(stage.Params).Pixel;
  if (pixel == 0 || pixel > (1u << 28)) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<ErrorDiffusionState>(stage)) return;
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  st.pixel = pixel;
  st.entries = 2 * pixel + 4;
  st.errors = AllocateArray<std::int16_t>(st.entries);
  st.above = AllocateArray<std::int32_t>(pixel);
  st.dark = AllocateArray<std::int16_t>(pixel);
  st.odd_dark = AllocateArray<std::int16_t>(pixel);
  st.white = AllocateArray<std::uint8_t>(2 * std::size_t{pixel});
  if (!st.errors || !st.above || !st.dark || !st.odd_dark || !st.white) stage.FailOutOfMemory();
}

void ErrorDiffusionBeginPage(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  st.line_counter = 0;
  st.carry = {};
}

void ErrorDiffusionExit(ImageProcessStage& stage) {
  if (!stage.Private) return;
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  st.errors.reset();
  st.above.reset();
  st.dark.reset();
  st.odd_dark.reset();
  st.white.reset();
}

namespace {

// The weighted errors of the line above for each pixel. The line above is
// not written while a line runs.
void PrepareAbove(const std::int16_t* prev, std::uint32_t pixel, std::int32_t* above) {
  const std::uint32_t last = pixel - 1;
  for (std::uint32_t j = 0; j < last; ++j) above[j] = 3 * prev[j + 2] + 5 * prev[j + 1] + prev[j];
  above[last] = 9 * prev[last];
}

#if defined(__SSE2__)
// Sixteen pixels a step; returns the pixels done (all but the last).
std::uint32_t PrepareDarkSse2(const std::uint8_t* line, const std::uint8_t* below, std::uint32_t pixel,
                              std::int16_t* dark) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(kVariationLimit);
  const __m128i marker = _mm_set1_epi16(kNoDiffusion);
  const __m128i white = _mm_set1_epi16(255);
  const auto absdiff = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
  std::uint32_t j = 0;
  for (; j + 17 <= pixel; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + j));
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + j + 1));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + j));
    const __m128i vbr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + j + 1));
    const __m128i d1 = absdiff(v, vb), d2 = absdiff(v, vr), d3 = absdiff(vbr, vb), d4 = absdiff(vbr, vr);
    const auto half = [&](auto unpack) {
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(unpack(d1, zero), unpack(d2, zero)),
                                        _mm_add_epi16(unpack(d3, zero), unpack(d4, zero)));
      const __m128i flag = _mm_and_si128(_mm_cmpgt_epi16(sum, limit), marker);
      return _mm_or_si128(_mm_sub_epi16(white, unpack(v, zero)), flag);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dark + j),
                     half([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dark + j + 8),
                     half([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }));
  }
  return j;
}
#endif

void PrepareDark(const std::uint8_t* line, const std::uint8_t* below, std::uint32_t pixel, std::int16_t* dark,
                 std::uint32_t simd_flags) {
  std::uint32_t j = 0;
#if defined(__SSE2__)
  if ((simd_flags & kSimdSse2) != 0) j = PrepareDarkSse2(line, below, pixel, dark);
#else
  (void)simd_flags;
#endif
  const std::uint32_t last = pixel - 1;
  for (; j < last; ++j) dark[j] = Darkness(line[j], line[j + 1], below[j], below[j + 1]);
  dark[last] = Darkness(line[last], line[last], below[last], below[last]);
}

// One line alone; `cur` starts with the error entering from the left.
void DiffuseLine(const std::int32_t* above, const std::int16_t* dark, std::uint32_t pixel, std::int16_t* cur,
                 std::uint8_t* white) {
  PixelSum left = PixelSum::Of(cur[0]);
  for (std::uint32_t j = 0; j < pixel; ++j) {
    left = Diffuse(left, above[j], dark[j]);
    cur[j + 1] = static_cast<std::int16_t>(left.Error());
    white[j] = left.White();
  }
}

// An even line and the odd line after it, interleaved so that the two chains
// of errors overlap: odd pixel j reads the even line's errors of pixels
// j - 1 .. j + 1 (its row of the buffer, whose entry 0 the pair never
// writes), so it runs one pixel behind.
void DiffusePair(const std::int32_t* above, const std::int16_t* dark, const std::int16_t* odd_dark,
                 std::uint32_t pixel, std::int16_t* buffer, std::uint8_t* white, std::uint8_t* odd_white) {
  std::int16_t* even_row = buffer + pixel;  // even line's cur; the odd line's prev
  std::int16_t* odd_row = buffer;           // odd line's cur
  PixelSum odd = PixelSum::Of(odd_row[0]);
  PixelSum even = Diffuse(PixelSum::Of(even_row[0]), above[0], dark[0]);
  int e2 = even_row[0];  // even row entries j - 1 and j, as the loop reaches j
  int e1 = even.Error();
  even_row[1] = static_cast<std::int16_t>(e1);
  white[0] = even.White();
  for (std::uint32_t j = 1; j < pixel; ++j) {
    even = Diffuse(even, above[j], dark[j]);
    const int e0 = even.Error();
    even_row[j + 1] = static_cast<std::int16_t>(e0);
    white[j] = even.White();
    odd = Diffuse(odd, 3 * e0 + 5 * e1 + e2, odd_dark[j - 1]);
    odd_row[j] = static_cast<std::int16_t>(odd.Error());
    odd_white[j - 1] = odd.White();
    e2 = e1;
    e1 = e0;
  }
  // The last pixel has no neighbour to its right: its error above thrice.
  odd = Diffuse(odd, 9 * e2, odd_dark[pixel - 1]);
  odd_row[pixel] = static_cast<std::int16_t>(odd.Error());
  odd_white[pixel - 1] = odd.White();
}

}  // namespace

void ErrorDiffusionProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  const std::uint32_t pixel = st.pixel;
  if (PixelParams::Read(stage.Params).Pixel != pixel) {
    stage.FailBadParameter();  // the error rows were sized for the first width
    return;
  }
  const std::uint32_t lines = stage.InputSize / pixel;
  if (!PrepareOutput(stage, st.carry.BytesFor(std::uint64_t{lines} * pixel))) return;
  if (st.line_counter == 0) {
    for (std::uint32_t i = 0; i < st.entries; ++i) st.errors[i] = -1;
  }
  std::uint8_t* out = stage.Output;
  std::int16_t* const buffer = st.errors.get();
  std::int32_t* above = st.above.get();
  std::int16_t* dark = st.dark.get();
  std::int16_t* odd_dark = st.odd_dark.get();
  std::uint8_t* white = st.white.get();
  std::uint8_t* odd_white = white + pixel;
  static constexpr std::uint8_t kZeros[8] = {};
  if (!st.wavefront_tried && lines >= 8 && pixel <= DiffusionWavefront::kMaxPixels &&
      ChooseSimdLevel(stage.SimdFlags) != SimdLevel::kScalar) {
    st.wavefront_tried = true;
    st.wavefront.Allocate(pixel);  // without it the line pairs do the work
  }
  for (std::uint32_t k = 0; k < lines;) {
    const std::uint32_t line_number = st.line_counter + k;
    const bool even = line_number % 2 == 0;
    const std::uint8_t* line = stage.Input + std::size_t{k} * pixel;
    const auto below_of = [&](std::uint32_t n) {
      const std::uint8_t* l = stage.Input + std::size_t{n} * pixel;
      return n + 1 < lines ? l + pixel : l;
    };
    if (const std::uint32_t batch = st.wavefront.BatchLines(lines - k, stage.SimdFlags); batch != 0) {
      st.wavefront.Run(batch, line, k + batch == lines, even, buffer, stage.SimdFlags);
      out += PackAboveThresholds(st.carry, batch * pixel, st.wavefront.White(), kZeros, out, stage.SimdFlags);
      k += batch;
      continue;
    }
    PrepareAbove(buffer + (even ? 0 : pixel), pixel, above);
    PrepareDark(line, below_of(k), pixel, dark, stage.SimdFlags);
    if (even && k + 1 < lines) {
      // The odd line's darkness now; its above-errors come from the even line.
      PrepareDark(line + pixel, below_of(k + 1), pixel, odd_dark, stage.SimdFlags);
      DiffusePair(above, dark, odd_dark, pixel, buffer, white, odd_white);
      out += PackAboveThresholds(st.carry, 2 * pixel, white, kZeros, out, stage.SimdFlags);
      k += 2;
      continue;
    }
    DiffuseLine(above, dark, pixel, buffer + (even ? pixel : 0), white);
    out += PackAboveThresholds(st.carry, pixel, white, kZeros, out, stage.SimdFlags);
    ++k;
  }
  st.line_counter += lines;
}

}  // namespace oemdriver::imageproc
