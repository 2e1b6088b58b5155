// Window record and failure texts of the front end.
#include "tools/main_job/scan_window.h"

#include <cstdio>
#include <cstring>

namespace mainjob {

namespace {

constexpr std::uint32_t kLetterWidth300 = 2550;   // 8.5 in
constexpr std::uint32_t kLetterLength300 = 3300;  // 11 in
constexpr std::uint8_t kErrorDiffusionPattern = 6;  // the scanner's five halftones + 1

// Stores the low byte first and drops anything above 16 bits, so 2550 (0x09F6) is written as F6
// 09.
void Put16(ScanWindow& w, std::size_t at, std::uint32_t value) {
  w[at] = static_cast<std::uint8_t>(value);
  w[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// RunScan sizes its reads with this same format, so the window sent to the scanner and the read
// buffer agree on the bytes in a line.
PageFormat FormatFor(const ScanOptions& options) {
  PageFormat format;
  format.bits_per_pixel = options.mode == Mode::kColor ? 24 : options.mode == Mode::kGray ? 8 : 1;
  // Multiplies before dividing, because resolution / 300 in integers would be 0 below 300 dpi. At
  // 200 dpi this gives 1700 pixels, which a 1-bit mode then rounds up to 1704.
  format.pixels = kLetterWidth300 * options.resolution / 300;
  // Bilevel lines are whole bytes.
  if (format.bits_per_pixel == 1) format.pixels = (format.pixels + 7) / 8 * 8;
  format.lines = kLetterLength300 * options.resolution / 300;
  return format;
}

ScanWindow BuildScanWindow(const ScanOptions& options) {
  const PageFormat format = FormatFor(options);
  // Starts zeroed, so fields not set below go out as 0, among them byte 18 in colour, gray and
  // lineart.
  ScanWindow w{};
  Put16(w, 0, 0);                                                // Left
  Put16(w, 2, 0);                                                // Top
  // Converted back from the rounded pixel count, so the width can exceed 2550: 1704 pixels at 200
  // dpi give 2556.
  Put16(w, 4, format.pixels * 300 / options.resolution);         // Width
  Put16(w, 6, format.lines * 300 / options.resolution);          // Length
  Put16(w, 8, format.pixels);                                    // PixelNum
  Put16(w, 10, format.lines);                                    // LineNum
  // Colour keeps this value. Halftone and diffusion share mode 1 and are told apart by the pattern
  // number in byte 18.
  std::uint8_t mode = 4;
  if (options.mode == Mode::kGray) mode = 2;
  if (options.mode == Mode::kLineart) mode = 0;
  if (options.mode == Mode::kHalftone || options.mode == Mode::kDiffusion) mode = 1;
  w[12] = mode;                                                  // ScanMode
  w[13] = options.source == Source::kDuplex ? 4 : 1;             // ScanMethod
  w[14] = static_cast<std::uint8_t>(format.bits_per_pixel);      // BitPerPixel
  if (options.mode == Mode::kHalftone) w[18] = 1;                // HTPatternNo
  if (options.mode == Mode::kDiffusion) w[18] = kErrorDiffusionPattern;
  Put16(w, 32, options.resolution);                              // XRes
  Put16(w, 34, options.resolution);                              // YRes
  w[62] = 1;                                                     // EnableBatchScan: the whole feeder
  return w;
}

// The first match decides, so status 105 means an empty feeder whatever the code. RunScan depends
// on the exit code: kExitEmptyFeeder after at least one written page ends its job as a success.
Failure ClassifyFailure(std::int32_t status, std::int32_t code) {
  char detail[64];
  std::snprintf(detail, sizeof detail, " (status %d, code %d)", status, code);
  if (code == 2015 || status == 105) return {kExitEmptyFeeder, std::string("the feeder is empty") + detail};
  // Both bounds are exclusive, so 3301 to 3399 count as jams while 3101 falls through to the
  // multifeed case.
  if (status == 103 || code == 2013 || (code > 3300 && code < 3400)) {
    return {kExitJam, std::string("paper jam") + detail};
  }
  if (code == 2004 || code == 2019 || code == 2023 || code == 173 || code == 172 || code == 2003) {
    return {kExitGone, std::string("the scanner was unplugged or does not answer") + detail};
  }
  if (code == 2014 || status == 104) return {kExitFailure, std::string("the feeder cover is open") + detail};
  if (code == 3101 || code == 2027) return {kExitFailure, std::string("multifeed: more than one sheet was pulled in") + detail};
  if (code == 2033) return {kExitFailure, std::string("a sheet went in skewed") + detail};
  if (code == 2000) return {kExitFailure, std::string("the scanner is busy with another program") + detail};
  // RunScan replaces this result with kExitInterrupted when its own cancel flag is set.
  if (code == 2010) return {kExitFailure, std::string("the scan was cancelled") + detail};
  return {kExitFailure, std::string("the scanner reported an error") + detail};
}

}  // namespace mainjob
