// Background scan windows and the splitting of interleaved sides.
#include "oemdriver/background/background_scan_window.h"

#include <algorithm>
#include <cstring>

namespace oem {

namespace {

// ExtScanParam bits a background scan keeps.
constexpr std::uint16_t kBackgroundExtMask = 0x9638;

// Methods other than 1, 4 and 5 pass through unchanged, so a window that already carries 11, 12 or
// 13 keeps it.
std::uint8_t BackgroundMethod(std::uint8_t method) {
  switch (method) {
    case 1: return 11;
    case 4: return 13;
    case 5: return 12;
    default: return method;
  }
}

}  // namespace

std::uint32_t BackgroundPixelCount(const ScanParameter& io, bool window_width, std::uint32_t max_width_300,
                                   std::uint32_t alignment) {
  // The integer division truncates: 2550 at 300 becomes 1700 at an XRes of 200, and an alignment
  // of 16 then takes it down to 1696.
  std::uint32_t pixels = window_width ? io.PixelNum : max_width_300 * std::uint32_t{io.XRes} / 300;
  // An alignment of 0 or 1 means no rounding, and the test also keeps zero out of the modulo.
  if (alignment > 1) pixels -= pixels % alignment;
  return pixels;
}

ScanParameter BackgroundScanWindow(const ScanParameter& io, std::uint32_t max_width_300, std::uint32_t pixels) {
  // Works on a copy, so fields not set below carry over and the caller's window stays as it was.
  ScanParameter w = io;
  w.Left = 0;
  w.Width = static_cast<std::uint16_t>(max_width_300);
  w.PixelNum = static_cast<std::uint16_t>(pixels);
  SetLineCount(w, io.byBackgroundLines);
  // The length the lines cover, never nothing.
  const std::uint32_t yres = std::max<std::uint32_t>(io.YRes, 1);
  // Rounds up so that the length covers the last line: 5 lines at a YRes of 400 are 3.75 units of
  // 1/300, which gives 4.
  SetLengthCount(w, std::max<std::uint32_t>(1, (std::uint32_t{io.byBackgroundLines} * 300 + yres - 1) / yres));
  // The background lines are now the window's own line count, so none are asked for on top.
  w.byBackgroundLines = 0;
  w.byPagesThisJob = 1;
  w.EnableBatchScan = 0;
  w.ExtScanParam = static_cast<std::uint16_t>(w.ExtScanParam & kBackgroundExtMask);
  w.ScanMethod = BackgroundMethod(io.ScanMethod);
  return w;
}

bool SplitInterleaved(std::span<const std::uint8_t> stream, std::uint32_t unit, std::span<std::uint8_t> front,
                      std::span<std::uint8_t> rear) {
  // The zero test comes first because the modulo at the end divides by unit. Two empty sides with
  // an empty stream pass and copy nothing.
  if (unit == 0 || stream.size() != front.size() + rear.size() || front.size() != rear.size() ||
      front.size() % unit != 0) {
    return false;
  }
  // With a unit of 4 and sides of 8 bytes, stream bytes 0-3 and 8-11 go to the front, 4-7 and
  // 12-15 to the rear.
  std::size_t at = 0;
  for (std::size_t done = 0; done < front.size(); done += unit) {
    std::memcpy(front.data() + done, stream.data() + at, unit);
    std::memcpy(rear.data() + done, stream.data() + at + unit, unit);
    at += 2 * std::size_t{unit};
  }
  return true;
}

}  // namespace oem
