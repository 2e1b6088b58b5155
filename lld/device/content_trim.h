// The trailing-background search of the scan path: where a side's content
// ends, and how bright the backing plate is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lld {

// One chunk of a side: `lines` whole lines of `bytesPerLine` bytes were read
// after `firstLine` lines of the side. Returns the side's line count up to
// its last line that is not background, or `previous` when every line of the
// chunk is. 1 bit per pixel: a line whose first `pixels` pixels (0: all its
// bits) are all black (a dark plate) or all white (a light backing) is
// background; otherwise a line is background when its mean level is not
// above `threshold`. Only the whole lines inside `bytes` are read.
std::uint32_t LastContentLine(const std::uint8_t* data, std::size_t bytes, std::uint32_t bytesPerLine,
                              std::uint8_t bitsPerPixel, std::uint32_t firstLine, std::uint32_t lines,
                              std::uint32_t previous, int threshold, std::uint32_t pixels = 0);

// The mean level of `bytes` bytes: of the bytes, or at 24 bits per pixel of
// the pixels' (R + G + B) / 3. 0 when there is no whole pixel.
std::uint8_t MeanLevel(const std::uint8_t* data, std::size_t bytes, std::uint8_t bitsPerPixel);

}  // namespace lld
