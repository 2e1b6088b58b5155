// Stage 20 "Nearest Scale": each output pixel copies the nearest source pixel
// to its left and above. Output line n of a page takes source line
// n x source / destination of the page, so the image does not depend on how
// the page is split into packets; the lines that choice can reach back to in
// earlier packets are kept in a history.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/scale_common.h"
#include "oemdriver/imageproc/stages/simd_target.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

struct NearestState : StagePrivate {
  ScaleParams params;
  std::uint32_t channels = 1;
  std::uint64_t src_line_bytes = 0, dst_line_bytes = 0;
  std::vector<std::uint32_t> columns;  // byte offset of each output byte
  // Leading output pixels whose source pixel has a fourth byte in its line, so
  // a colour pixel moves as one 32-bit word.
  std::uint32_t word_pixels = 0;
  // The 512-bit path (empty when not usable): each step writes `step_bytes`
  // output bytes picked from the 128 source bytes at step_base[s], by the 64
  // byte positions of step s in step_order.
  std::uint32_t step_bytes = 0;
  std::vector<std::uint32_t> step_base;
  std::vector<std::uint8_t> step_order;
  LineHistory history;
  ScaleLineCounter counter;
};

// Source line of output line n of the page.
std::uint64_t SourceLineOf(const ScaleParams& p, std::uint64_t n) {
  return p.blYByRate ? n * p.YRateDenominator / p.YRateNumerator : n * p.dwSrcLength / p.dwDestLength;
}

#if defined(DUNE9X_SIMD_X86)
// Source bytes one step of the 512-bit path can draw from.
constexpr std::uint64_t kStepWindow = 128;
// Shorter steps gain too little over a pixel at a time.
constexpr std::uint32_t kShortestStep = 16;

// Plans the 512-bit path: the longest whole-pixel step (up to 64 bytes) whose
// output bytes all come from one window, for every step of the line. Leaves
// the plan empty when the ratio spreads even short steps too far.
void PlanPermuteSteps(NearestState& st) {
  const std::uint64_t dst = st.dst_line_bytes, src = st.src_line_bytes;
  const std::uint32_t* columns = st.columns.data();
  std::uint32_t step = 64 / st.channels * st.channels;
  const auto fits = [&](std::uint32_t bytes) {
    for (std::uint64_t k = 0; k < dst; k += bytes) {
      if (columns[std::min(k + bytes, dst) - 1] - columns[k] >= kStepWindow) return false;
    }
    return true;
  };
  while (step >= kShortestStep && !fits(step)) step -= st.channels;
  if (step < kShortestStep) return;
  const std::uint64_t steps = (dst + step - 1) / step;
  st.step_base.resize(steps);
  st.step_order.assign(steps * 64, 0);
  // A window starting past src - 128 is moved back to end with the line, so
  // loads stay in it (lines shorter than the window are copied out first).
  const std::uint64_t last_base = src > kStepWindow ? src - kStepWindow : 0;
  for (std::uint64_t s = 0; s < steps; ++s) {
    const std::uint64_t k = s * step;
    const std::uint32_t base = static_cast<std::uint32_t>(std::min<std::uint64_t>(columns[k], last_base));
    st.step_base[s] = base;
    for (std::uint64_t j = k; j < std::min(k + step, dst); ++j) {
      st.step_order[s * 64 + (j - k)] = static_cast<std::uint8_t>(columns[j] - base);
    }
  }
  st.step_bytes = step;
}

// One output line through the planned steps, a 128-byte window and one
// two-register byte permute a step.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a warning only gcc has
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // undefined start registers of the intrinsics
#endif
DUNE9X_TARGET_AVX512VBMI void NearestLineVbmi(const NearestState& st, const std::uint8_t* src, std::uint8_t* out) {
  alignas(64) std::uint8_t narrow[kStepWindow] = {};
  if (st.src_line_bytes < kStepWindow) {
    std::memcpy(narrow, src, st.src_line_bytes);
    src = narrow;
  }
  const std::uint64_t bytes = st.step_bytes, dst = st.dst_line_bytes;
  const __mmask64 whole = bytes == 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
  const std::uint32_t* base = st.step_base.data();
  const std::uint8_t* order = st.step_order.data();
  std::uint64_t k = 0;
  for (std::size_t s = 0; s < st.step_base.size(); ++s, k += bytes, order += 64) {
    const __m512i low = _mm512_loadu_si512(src + base[s]);
    const __m512i high = _mm512_loadu_si512(src + base[s] + 64);
    const __m512i picked = _mm512_permutex2var_epi8(low, _mm512_loadu_si512(order), high);
    const __mmask64 mask = k + bytes <= dst ? whole : (__mmask64{1} << (dst - k)) - 1;
    _mm512_mask_storeu_epi8(out + k, mask, picked);
  }
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void NearestScaleInit(ImageProcessStage& stage) {
  const auto p = ScaleParams::Read(stage.Params);
  if (!ScaleParamsUsable(p) || !ScaleParamsWithinLimits(p)) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<NearestState>(stage)) return;
  auto& st = stage.PrivateAs<NearestState>();
  st.params = p;
  st.channels = p.BytesPerPixel();
  st.src_line_bytes = std::uint64_t{p.dwSrcWidth} * st.channels;
  st.dst_line_bytes = std::uint64_t{p.dwDestWidth} * st.channels;
  // A reduction by r reaches up to ceil(r) lines back.
  const std::uint64_t num = p.blYByRate ? p.YRateDenominator : p.dwSrcLength;
  const std::uint64_t den = p.blYByRate ? p.YRateNumerator : p.dwDestLength;
  const std::uint64_t back = (num + den - 1) / den + 1;
  if (!HistoryWithinLimits(back, st.src_line_bytes)) {
    stage.FailBadParameter();
    return;
  }
  try {
    if (back > 0xFFFF || !st.history.Allocate(static_cast<std::uint32_t>(back), st.src_line_bytes)) {
      stage.FailOutOfMemory();
      return;
    }
    st.history.Clear();
    st.columns.resize(st.dst_line_bytes);
  } catch (const std::bad_alloc&) {
    stage.FailOutOfMemory();
    return;
  }
  for (std::uint64_t i = 0; i < p.dwDestWidth; ++i) {
    const std::uint64_t source = i * p.dwSrcWidth / p.dwDestWidth;
    for (std::uint32_t j = 0; j < st.channels; ++j) {
      st.columns[i * st.channels + j] = static_cast<std::uint32_t>(source * st.channels + j);
    }
    if (st.channels == 3 && (source + 1) * 3 < st.src_line_bytes) st.word_pixels = static_cast<std::uint32_t>(i + 1);
  }
#if defined(DUNE9X_SIMD_X86)
  if (ChooseSimdLevel(stage.SimdFlags) != SimdLevel::kScalar && (stage.SimdFlags & kSimdAvx512Vbmi) != 0 &&
      p.dwSrcWidth != p.dwDestWidth) {
    try {
      PlanPermuteSteps(st);
    } catch (const std::bad_alloc&) {
      // The pixel-a-step path needs no plan.
      st.step_base.clear();
      st.step_bytes = 0;
    }
  }
#endif
}

void NearestScaleBeginPage(ImageProcessStage& stage) { stage.PrivateAs<NearestState>().counter = {}; }

void NearestScaleExit(ImageProcessStage& stage) { stage.Private.reset(); }

void NearestScaleProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<NearestState>();
  const std::uint32_t lines = WholeLines(stage.InputSize, st.src_line_bytes);
  const std::uint64_t before = st.counter.source_so_far;
  const std::uint64_t first_output = st.counter.output_so_far;
  const std::uint32_t count = st.counter.Next(st.params, lines);
  if (!PrepareOutput(stage, count * st.dst_line_bytes)) return;
  const std::uint32_t* columns = st.columns.data();
  const bool same_columns = st.params.dwSrcWidth == st.params.dwDestWidth;
  const bool words = st.channels == 3 && ChooseSimdLevel(stage.SimdFlags) != SimdLevel::kScalar;
  const std::uint8_t* previous_source = nullptr;
  std::uint8_t* out = stage.Output;
  for (std::uint32_t i = 0; i < count; ++i, out += st.dst_line_bytes) {
    const std::uint64_t line = SourceLineOf(st.params, first_output + i);
    const std::uint8_t* src;
    if (line >= before) {
      src = stage.Input + (line - before) * st.src_line_bytes;
    } else {
      const std::uint64_t back = before - line;
      const std::uint32_t cap = st.history.Capacity();
      src = st.history.Line(back <= cap ? static_cast<std::uint32_t>(cap - back) : 0);
    }
    if (src == previous_source) {
      std::memcpy(out, out - st.dst_line_bytes, st.dst_line_bytes);
      continue;
    }
    previous_source = src;
    if (same_columns) {
      std::memcpy(out, src, st.dst_line_bytes);
      continue;
    }
#if defined(DUNE9X_SIMD_X86)
    if (st.step_bytes != 0) {
      NearestLineVbmi(st, src, out);
      continue;
    }
#endif
    std::uint64_t k = 0;
    if (words) {
      // Each word's fourth byte is overwritten by the next pixel, the last
      // one's by the byte loop below (or it falls into the next line, written
      // later, or the buffer's slack).
      for (std::uint32_t i = 0; i < st.word_pixels; ++i) StoreU32(out + 3 * i, LoadU32(src + columns[3 * i]));
      k = std::uint64_t{st.word_pixels} * 3;
    }
    for (; k < st.dst_line_bytes; ++k) out[k] = src[columns[k]];
  }
  st.history.Push(stage.Input, lines);
}

}  // namespace oemdriver::imageproc
