// The OEM scan window a front end asks for: a letter page from the feeder in
// the chosen source, mode and resolution, and the failures it may report.
#pragma once

#include <cstdint>
#include <string>

#include "tools/main_job/oem_scan_binding.h"
#include "tools/main_job/scan_options.h"

namespace mainjob {

// Geometry and pixel format of the pages the window delivers.
struct PageFormat {
  std::uint32_t pixels = 0;
  std::uint32_t lines = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t BytesPerLine() const { return (pixels * bits_per_pixel + 7) / 8; }
};

PageFormat FormatFor(const ScanOptions& options);
// The 69-byte record of SetScanParameter (packed, little-endian).
ScanWindow BuildScanWindow(const ScanOptions& options);

// Exit codes of the front end.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitEmptyFeeder = 3, kExitJam = 4, kExitGone = 5,
                       kExitInterrupted = 6 };

struct Failure {
  int exit_code = kExitFailure;
  std::string reason;
};
// What a status number and error code from the library mean to a user.
Failure ClassifyFailure(std::int32_t status, std::int32_t code);

}  // namespace mainjob
