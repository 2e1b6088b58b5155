// Stage 32 "QX7200 RGB Cis Pack": a sensor of four sections whose pixels
// arrive interleaved, reordered into one line with unused pixels cut.
#include <algorithm>
#include <limits>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

// Reorders sensor lines through a table of input byte offsets. Init folds the section cuts,
// section order and reversal into that table, and Process only looks up each output byte in it.
// Cuts, order or reversal changed after Init therefore have no effect, while the output window is
// read from the parameters on each packet.
struct QxCisState : StagePrivate {
  std::uint32_t pixels_per_section = 0;
  std::uint32_t bytes_per_pixel = 0;
  std::unique_ptr<std::uint32_t[]> index;  // byte offsets in the input line
  std::uint32_t entries = 0;
};

}  // namespace

void QxCisPackInit(ImageProcessStage& stage) {
  const auto p = QxCisPackParams::Read(stage.Params);
  // Keeps four sections of P pixels, and every offset computed from them, well inside 32 bits.
  const std::uint32_t sections_bytes_limit = std::numeric_limits<std::uint32_t>::max() / 16;
  if (p.dwPixelsPerSection == 0 || p.dwBytesPerPixel == 0 ||
      std::uint64_t{p.dwPixelsPerSection} * p.dwBytesPerPixel > sections_bytes_limit) {
    stage.FailBadParameter();
    return;
  }
  const std::uint32_t P = p.dwPixelsPerSection;
  std::uint32_t start[4], count[4];
  for (int s = 0; s < 4; ++s) {
    const std::uint32_t left = p.bCutSection[2 * s], right = p.bCutSection[2 * s + 1];
    if (p.blNotCutUnUsedPixels) {
      start[s] = 0;
      count[s] = P;
    } else if (left + right > P) {
      stage.FailBadParameter();  // cuts wider than the section
      return;
    } else {
      start[s] = left;
      count[s] = P - left - right;
    }
  }
  std::uint32_t order[4];
  for (int k = 0; k < 4; ++k) {
    order[k] = p.blNotReorderSection ? static_cast<std::uint32_t>(k) : p.bSectionOrder[k];
    // The value indexes start and count, which have four elements. Repeated sections are accepted
    // and simply appear twice.
    if (order[k] > 3) {
      stage.FailBadParameter();
      return;
    }
  }
  if (!InitState<QxCisState>(stage, kStatusSensorStateMemory, 0)) return;
  auto& st = stage.PrivateAs<QxCisState>();
  st.pixels_per_section = P;
  st.bytes_per_pixel = p.dwBytesPerPixel;
  const std::uint32_t bpp = p.dwBytesPerPixel;
  // Sized for four uncut sections, the most the loops below can write; cuts leave the tail unused
  // and entries records where the valid part ends.
  st.index = AllocateArray<std::uint32_t>(std::size_t{4} * P * bpp);
  if (!st.index) {
    stage.Fail(kStatusSensorStateMemory, 0);
    return;
  }
  std::uint32_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t s = order[k];
    for (std::uint32_t px = start[s]; px < start[s] + count[s]; ++px) {
      // Sections alternate byte by byte and each of the bpp planes takes 4 * P bytes. With P =
      // 100, section 2, pixel 5, plane 1 is at 2 + 20 + 400 = 422.
      for (std::uint32_t m = 0; m < bpp; ++m) st.index[pos++] = (s + 4 * px) + 4 * P * m;
    }
  }
  st.entries = pos;
  // With no entries, groups - 1 would wrap to the largest 32-bit value, so an empty table skips
  // the reversal.
  if (p.blReverse && pos > 0) {
    const std::uint32_t groups = pos / bpp;
    for (std::uint32_t lo = 0, hi = groups - 1; lo < hi; ++lo, --hi) {
      // Whole pixels trade places, so the order of the bytes within a pixel survives the
      // mirroring.
      std::swap_ranges(&st.index[std::size_t{lo} * bpp], &st.index[std::size_t{lo} * bpp] + bpp,
                       &st.index[std::size_t{hi} * bpp]);
    }
  }
}

void QxCisPackProcess(ImageProcessStage& stage) {
  const auto& st = stage.PrivateAs<QxCisState>();
  const auto p = QxCisPackParams::Read(stage.Params);
  // The table's offsets hold only for the geometry Init saw; another one would make them point
  // outside the input line.
  if (p.dwPixelsPerSection != st.pixels_per_section || p.dwBytesPerPixel != st.bytes_per_pixel) {
    stage.FailBadParameter();
    return;
  }
  const std::uint32_t bpp = st.bytes_per_pixel;
  const std::uint64_t in_line = std::uint64_t{4} * st.pixels_per_section * bpp;
  const std::uint64_t out_line = std::uint64_t{p.dwPixels} * bpp;
  const std::uint32_t lines = WholeLines(stage.InputSize, in_line);
  if (!PrepareOutput(stage, lines * out_line)) return;
  const std::uint64_t first = std::uint64_t{p.dwLeft} * bpp;
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint8_t* in = stage.Input + k * in_line;
    std::uint8_t* out = stage.Output + k * out_line;
    for (std::uint64_t j = 0; j < out_line; ++j) {
      const std::uint64_t pos = first + j;
      // With 300 entries, dwLeft 90 and dwPixels 20 at 3 bytes, positions 270 to 299 come from the
      // table and the remaining 30 bytes are filled.
      out[j] = pos < st.entries ? in[st.index[pos]] : 0xFF;  // past the table: white
    }
  }
}

}  // namespace oemdriver::imageproc
