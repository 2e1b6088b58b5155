// Stage 31 "Tansy Cis Pack": a contact-sensor line of three interleaved
// segments into one plane per channel, through a byte-offset table.
#include <algorithm>
#include <limits>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

// Init turns the block's resolution into a sensor width and builds the offsets of one complete
// output line, mirrored on request. Process then fills each output line by copying input bytes
// through that table, starting dwLeft pixels in. Init must have built the state before Process
// runs, and Process reads the block again and refuses a resolution that no longer matches the
// table.
struct TansyCisState : StagePrivate {
  std::uint32_t sensor_pixels = 0;         // N
  std::unique_ptr<std::uint32_t[]> index;  // N * pixel size byte offsets
};

std::uint32_t SensorPixels(std::uint32_t resolution) { return resolution == 600 ? 5160 : 2580; }

}  // namespace

void TansyCisPackInit(ImageProcessStage& stage) {
  const auto p = TansyCisPackParams::Read(stage.Params);
  const std::uint32_t n = SensorPixels(p.dwResolution);
  // The window must lie inside the sensor line, and a line must be addressable.
  if (p.dwPixelSize == 0 || p.dwPixelSize > std::numeric_limits<std::uint32_t>::max() / n / 4 ||
      p.dwLeft > n || p.dwPixels > n - p.dwLeft) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<TansyCisState>(stage, kStatusSensorStateMemory, 0)) return;
  auto& st = stage.PrivateAs<TansyCisState>();
  st.sensor_pixels = n;
  const std::uint32_t ps = p.dwPixelSize;
  // The pixel size bound above keeps n * ps * 4 within 32 bits, so pos below cannot wrap.
  st.index = AllocateArray<std::uint32_t>(std::size_t{n} * ps);
  if (!st.index) {
    stage.Fail(kStatusSensorStateMemory, 0);
    return;
  }
  std::uint32_t pos = 0;
  // With n = 2580 and one byte per pixel, entries 0 to 859 hold 0, 3, 6 and so on, and entry 860
  // starts the next plane at offset 1.
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    for (std::uint32_t column = 0; column < n / 3; ++column) {
      for (std::uint32_t b = 0; b < ps; ++b) st.index[pos++] = (3 * column + channel) * ps + b;
    }
  }
  // Whole pixels change places, so the bytes inside a pixel keep their order while the planes come
  // out last channel first.
  if (p.blReverse) {
    for (std::uint32_t lo = 0, hi = n - 1; lo < hi; ++lo, --hi) {
      std::swap_ranges(&st.index[std::size_t{lo} * ps], &st.index[std::size_t{lo} * ps] + ps,
                       &st.index[std::size_t{hi} * ps]);
    }
  }
}

void TansyCisPackProcess(ImageProcessStage& stage) {
  const auto& st = stage.PrivateAs<TansyCisState>();
  const auto p = TansyCisPackParams::Read(stage.Params);
  const std::uint32_t n = st.sensor_pixels;
  if (SensorPixels(p.dwResolution) != n || p.dwPixelSize == 0 || p.dwLeft > n || p.dwPixels > n - p.dwLeft) {
    stage.FailBadParameter();
    return;
  }
  const std::uint64_t in_line = std::uint64_t{n} * p.dwPixelSize;
  const std::uint64_t out_line = std::uint64_t{p.dwPixels} * p.dwPixelSize;
  const std::uint32_t lines = WholeLines(stage.InputSize, in_line);
  if (!PrepareOutput(stage, lines * out_line)) return;
  // dwLeft counts in the rearranged line: at n = 2580, a left of 860 skips the whole first plane.
  const std::uint32_t* table = st.index.get() + std::uint64_t{p.dwLeft} * p.dwPixelSize;
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint8_t* in = stage.Input + k * in_line;
    std::uint8_t* out = stage.Output + k * out_line;
    for (std::uint64_t j = 0; j < out_line; ++j) out[j] = in[table[j]];
  }
}

}  // namespace oemdriver::imageproc
