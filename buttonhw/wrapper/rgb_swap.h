// Sources deliver colour in RGB order; the button application takes BGR.
#pragma once

#include <cstddef>
#include <cstdint>

// Exchanges red and blue in `rows` rows of `row_bytes` each, `stride` bytes
// apart: bytes 0 and 2 of each 3-byte pixel at 24 bits, the 16-bit samples
// 0 and 2 of each 6-byte pixel at 48 (and above). Bytes past the last whole
// pixel of a row stay as they are.
void SwapRedBlue(std::uint8_t* data, std::size_t rows, std::size_t row_bytes, std::size_t stride,
                 std::int32_t bits_per_pixel);
