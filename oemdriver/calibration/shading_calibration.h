// DoCalibration: reads the white calibration lines the scanner has just
// scanned, turns every column's trimmed mean into a gain and sends the gains
// back.
#pragma once

#include <cstdint>
#include <string>

#include "oemdriver/command/io_object.h"
#include "oemdriver/model/scanner.h"

namespace oem {

// What calibration reads of the job's derived (IO) window.
struct CalibrationWindow {
  std::uint8_t scan_mode = 0;
  std::uint8_t scan_method = 0;
  // The derived window's filter decides the channel count, the
  // application's the target of a one-channel calibration.
  std::uint8_t color_filter = 0;
  std::uint8_t application_color_filter = 0;
  bool preview = false;
};

// Fields of the 32-byte calibration information (READ 0x60).
struct CalibrationInfo {
  std::uint16_t width = 0;
  std::uint8_t bytes_per_sample = 0;
  std::uint8_t lines = 0;
  std::uint8_t state = 0;
  std::uint8_t flags = 0;
  std::uint16_t target_red = 0;
  std::uint16_t target_green = 0;
  std::uint16_t target_blue = 0;
};
CalibrationInfo ParseCalibrationInfo(const std::uint8_t (&bytes)[32]);

// 3 or 1, by the derived scan mode, the model's features 26/27 and flag bit 3.
std::uint8_t CalibrationChannels(const CScanner& model, const CalibrationWindow& window, std::uint8_t flags);

// True on success or when no calibration is needed. On failure the command
// object holds the error code: the command layer's, 2006 when memory fails,
// 2999 when the scanner's calibration geometry is unusable. `dump_prefix`
// goes in front of the dump files' names.
bool DoCalibration(IoObject& io, const CScanner& model, const CalibrationWindow& window,
                   const std::string& dump_prefix = {});

}  // namespace oem
