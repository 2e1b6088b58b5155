// Line-art lines are whole bytes, so the adapter asks a few pixels more than
// the frame holds. The OEM library cuts the back side over the same window
// as the front and then mirrors it, which leaves those padding pixels at the
// line's start; they belong at its end, as on the front.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lld {

// Moves each whole line's first `padding` pixels (1 bit each, most
// significant first) to its end, so the rest of the line starts at pixel 0.
// A line holds `pixels` pixels in `bytesPerLine` bytes.
void MovePaddingToLineEnd(std::uint8_t* data, std::size_t bytes, std::uint32_t bytesPerLine, std::uint32_t pixels,
                          std::uint32_t padding);

}  // namespace lld
