// The text forms of tone tables and the colour matrix: 256 entries "0xHH"
// and nine entries "0xHHH", separated once line breaks become spaces and runs
// of spaces are folded into one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lld {

inline constexpr std::size_t kGammaEntries = 256;
inline constexpr std::size_t kGammaTableBytes = 512;
inline constexpr std::size_t kMatrixEntries = 9;
inline constexpr std::size_t kMinGammaTextLength = 1279;
inline constexpr std::size_t kMinMatrixTextLength = 53;

using GammaTable = std::array<std::uint8_t, kGammaTableBytes>;
using ColorMatrix = std::array<std::uint16_t, kMatrixEntries>;

// Entry k is read at 5k characters into the folded text. With wordGamma each
// entry takes bytes 2k (0) and 2k+1; otherwise byte k, and bytes 256 to 511
// are left alone. False (table unchanged) when the text is too short or an
// entry is not "0x" and two hexadecimal digits.
bool ParseGammaText(std::string_view text, GammaTable& table, bool wordGamma);
// Entry k at 6k characters, "0x" and three hexadecimal digits.
bool ParseMatrixText(std::string_view text, ColorMatrix& matrix);

}  // namespace lld
