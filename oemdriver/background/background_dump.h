// The background raster's debug dumps at debug level 3 and above, each file
// written anew: the raw sides, their geometry, and the strips made of them.
#pragma once

#include <cstdint>
#include <span>

namespace oem {

// "ReadBackground_Front.raw", "ReadBackground_Rear.raw" and "ReadBackground.txt".
void DumpBackgroundRaw(std::span<const std::uint8_t> front, std::span<const std::uint8_t> rear,
                       std::uint32_t raw_pixels, std::uint32_t lines);
// "ReadBackgroundOut_Front.raw", "ReadBackgroundOut_Rear.raw" and "ReadBackgroundOut.txt".
void DumpBackgroundOut(std::span<const std::uint8_t> front, std::span<const std::uint8_t> rear,
                       std::uint32_t pixels, std::uint32_t lines);
// A background scan of its own: "ScanBackgroundDebug.txt", "ScanBackgroundFront.raw"
// and "ScanBackgroundRear.raw".
void DumpScanBackground(std::span<const std::uint8_t> front, std::span<const std::uint8_t> rear,
                        std::uint32_t width, std::uint32_t height, std::uint32_t bits);

}  // namespace oem
