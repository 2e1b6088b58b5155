// Stage 22 "Cut Image": keeps the part of each line between the left and
// right cuts and the lines between the top and tail cuts; with a delayed top
// the lines after the skipped ones pass through a ring that holds them back
// by (top − skip) lines.
#include <algorithm>
#include <cstring>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

struct CutState : StagePrivate {
  std::uint64_t line_bytes = 0, left = 0, keep = 0;
  std::uint32_t top = 0, tail = 0, skip = 0;
  std::uint32_t delay = 0;  // lines the ring holds back
  bool delayed = false;
  std::unique_ptr<std::uint8_t[]> ring;  // `delay` lines of keep bytes
  // Page state.
  std::uint64_t line_counter = 0;
  std::uint32_t read = 0, write = 0;
};

// Byte geometry of the block, or false when the cuts leave nothing.
bool Geometry(const CutImageParams& p, std::uint64_t& line_bytes, std::uint64_t& left, std::uint64_t& keep) {
  const std::uint64_t scale = p.blColor ? 3 : 1;
  if (p.Pixel == 0 || std::uint64_t{p.dwCutLeft} + p.dwCutRight >= p.Pixel) return false;
  line_bytes = p.Pixel * scale;
  left = p.dwCutLeft * scale;
  keep = (std::uint64_t{p.Pixel} - p.dwCutLeft - p.dwCutRight) * scale;
  return true;
}

}  // namespace

void CutImageInit(ImageProcessStage& stage) {
  const auto p = CutImageParams::Read(stage.Params);
  std::uint64_t line_bytes, left, keep;
  if (!Geometry(p, line_bytes, left, keep)) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<CutState>(stage)) return;
  auto& st = stage.PrivateAs<CutState>();
  st.line_bytes = line_bytes;
  st.left = left;
  st.keep = keep;
  st.top = p.dwCutTop;
  st.tail = p.dwCutTail;
  // Never more skipped than the top: the ring would be read before
  // anything entered it.
  st.skip = std::min(p.SkipLines, p.dwCutTop);
  st.delay = p.dwCutTop - st.skip;
  st.delayed = p.blDelayCutTop && p.dwCutTop > 0;
  if (st.delayed && st.delay > 0) {
    st.ring = AllocateArray<std::uint8_t>(std::uint64_t{st.delay} * keep);
    if (!st.ring) stage.FailOutOfMemory();
  }
}

void CutImageBeginPage(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<CutState>();
  st.line_counter = 0;
  st.read = st.write = 0;
}

void CutImageExit(ImageProcessStage& stage) {
  if (stage.Private) stage.PrivateAs<CutState>().ring.reset();
}

void CutImageProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<CutState>();
  const std::uint64_t a = WholeLines(stage.InputSize, st.line_bytes);
  const std::uint64_t L = st.line_counter;
  const std::uint8_t* in = stage.Input;
  if (!st.delayed) {
    // Lines of the page in [top, tail) are kept.
    const std::uint64_t c = (L + a < st.top) ? a : (st.top > L ? st.top - L : 0);
    const std::uint64_t d = (L + a >= st.tail) ? std::min<std::uint64_t>(a, L + a - st.tail) : 0;
    const std::uint64_t end = a - d;
    const std::uint64_t n = end > c ? end - c : 0;  // top and tail may meet inside one packet
    if (!PrepareOutput(stage, n * st.keep)) return;
    std::uint8_t* out = stage.Output;
    for (std::uint64_t k = c; k < c + n; ++k, out += st.keep) {
      std::memcpy(out, in + k * st.line_bytes + st.left, st.keep);
    }
    st.line_counter = L + a;
    return;
  }
  // Delayed top: drop the skipped lines; each further line i of the page
  // (counted from its first line, skipped ones included) leaves the ring's
  // oldest line while top <= i < tail, then enters the ring itself. With
  // nothing to hold back, the line leaves at once. The tail is exclusive as
  // without the ring: tail − top lines leave, the window's own count.
  const std::uint64_t c = (L + a < st.skip) ? a : (st.skip > L ? st.skip - L : 0);
  std::uint64_t n = 0;
  for (std::uint64_t k = c; k < a; ++k) {
    const std::uint64_t i = L + k;
    if (i >= st.top && i < st.tail) ++n;
  }
  if (!PrepareOutput(stage, n * st.keep)) return;
  std::uint8_t* out = stage.Output;
  for (std::uint64_t k = c; k < a; ++k) {
    const std::uint64_t i = L + k;
    const std::uint8_t* line = in + k * st.line_bytes + st.left;
    const bool leaves = i >= st.top && i < st.tail;
    if (st.delay == 0) {
      if (leaves) {
        std::memcpy(out, line, st.keep);
        out += st.keep;
      }
      continue;
    }
    if (leaves) {
      std::memcpy(out, st.ring.get() + std::uint64_t{st.read} * st.keep, st.keep);
      out += st.keep;
      st.read = (st.read + 1) % st.delay;
    }
    std::memcpy(st.ring.get() + std::uint64_t{st.write} * st.keep, line, st.keep);
    st.write = (st.write + 1) % st.delay;
  }
  st.line_counter = L + a;
}

}  // namespace oemdriver::imageproc
