// Range values as exact decimals in millionths: "1.05" is 1050000. Only
// plain decimal text is a number here (no exponent, hex, NaN or infinity),
// so what is stored is always a value the next reader understands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lld {

inline constexpr std::int64_t kMicrosPerUnit = 1000000;

struct MicroValue {
  std::int64_t micros = 0;
  // The text's magnitude was beyond what millionths can hold; micros is then
  // the nearest end of the int64 range.
  bool saturated = false;
};

// An optional sign, digits, and an optional point with digits ("C" locale),
// rounded to the nearest millionth (halves away from zero). Nullopt for any
// other text, the empty text included.
std::optional<MicroValue> ParseDecimalMicros(std::string_view text);

// The text of a grid value: "%d" when step and minimum are whole numbers,
// otherwise as many decimals as step and minimum need (at least one).
std::string FormatGridValue(std::int64_t micros, std::int64_t stepMicros, std::int64_t minimumMicros);

}  // namespace lld
