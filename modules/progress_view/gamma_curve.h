// The tone curve of a stream: brightness, contrast and gamma, and the text
// form of an 8-bit curve.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace progress_view {

// Value, brightness and contrast are taken as 8-bit numbers. Neutral (128,
// 128, 1.0) is the identity; a gamma that is not a positive finite number
// counts as 1.0, so the result is always 0..255.
std::uint8_t GammaTransfer(int value, int brightness, int contrast, double gamma);

enum class ParseGammaResult { kOk, kNoDestination, kWrongLength, kBadValue };

// 256 values "0xHH" five characters apart, line breaks read as blanks and runs
// of blanks as one; blanks around the text (an indented element) are ignored.
// The destination is written only on success.
ParseGammaResult ParseGamma(std::string_view text, std::span<std::uint8_t> destination);

}  // namespace progress_view
