// Stage 20 "Nearest Scale": each output pixel copies the nearest source pixel
// to its left and above. Output line n of a page takes source line
// n x source / destination of the page, so the image does not depend on how
// the page is split into packets; the lines that choice can reach back to in
// earlier packets are kept in a history.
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
  LineHistory history;
  ScaleLineCounter counter;
};

// Source line of output line n of the page.
std::uint64_t SourceLineOf(const ScaleParams& p, std::uint64_t n) {
  return p.blYByRate ? n * p.YRateDenominator / p.YRateNumerator : n * p.dwSrcLength / p.dwDestLength;
}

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
