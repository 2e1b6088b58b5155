// The line conversion's AVX-512 VBMI variant: a 256-entry table lookup is two
// byte permutes and a blend for 64 bytes at once. Each function converts the
// whole groups at the start of the line (16 pixels, or 64 gray bytes) and
// returns how many bytes that was; the rest is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace progress_view {

// The processor has AVX-512 BW and VBMI (and the system keeps their registers).
bool WideLinesSupported();

// `table` holds red, green and blue entries (768 bytes); each pixel is
// written blue, green, red, read as red, green, blue when `swap`.
std::size_t MapPixelsWide(const std::uint8_t* table, std::uint8_t* line, std::size_t bytes, bool swap);
// `table` holds 256 entries.
std::size_t MapBytesWide(const std::uint8_t* table, std::uint8_t* line, std::size_t bytes);
// Red and blue exchanged in each pixel.
std::size_t SwapRedBlueWide(std::uint8_t* line, std::size_t bytes);

}  // namespace progress_view
