// The window of a background scan of its own, and how the raw data of a
// two-sided background comes apart into its sides.
#pragma once

#include <cstdint>
#include <span>

#include "oemdriver/model/scan_parameter.h"

namespace oem {

// The background pixel count: the IO window's pixels when the model scans
// its background that wide (feature 20), else the device's full width at the
// window's resolution; rounded down to the transfer alignment.
std::uint32_t BackgroundPixelCount(const ScanParameter& io, bool window_width, std::uint32_t max_width_300,
                                   std::uint32_t alignment);

// The IO window turned into a background scan: from the left edge over the
// device's whole width, the background lines only, one sheet's worth of
// nothing, and the feeder methods 1, 4, 5 as their background forms 11, 13, 12.
ScanParameter BackgroundScanWindow(const ScanParameter& io, std::uint32_t max_width_300, std::uint32_t pixels);

// Splits an interleaved stream of two raw sides, in pieces of `unit` bytes
// taken in turn front first, into two sides of half the stream each. False
// when the stream is not two whole sides of such pieces.
bool SplitInterleaved(std::span<const std::uint8_t> stream, std::uint32_t unit, std::span<std::uint8_t> front,
                      std::span<std::uint8_t> rear);

}  // namespace oem
