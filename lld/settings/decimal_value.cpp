// Exact decimal parsing and grid formatting of Range values.
#include "lld/settings/decimal_value.h"

#include <algorithm>
#include <limits>

#include "common/util/format.h"

namespace lld {
namespace {

// Turns decimal text into a count of millionths and prints such counts again, in integer
// arithmetic throughout. ParseDecimalMicros scans sign, whole digits and fraction, then builds the
// magnitude digit by digit and holds it at the int64 maximum. FormatGridValue takes its number of
// decimals from step and minimum through DecimalsOf, not from the value.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimals a value's fraction needs: six minus its trailing zero digits.
int DecimalsOf(std::int64_t micros) {
  std::int64_t fraction = micros % kMicrosPerUnit;
  if (fraction < 0) fraction = -fraction;
  if (fraction == 0) return 0;
  int decimals = 6;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --decimals;
  }
  return decimals;
}

}  // namespace

std::optional<MicroValue> ParseDecimalMicros(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t intStart = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  std::string_view whole = text.substr(intStart, i - intStart);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    std::size_t fracStart = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    fraction = text.substr(fracStart, i - fracStart);
  }
  if (i != text.size() || (whole.empty() && fraction.empty())) return std::nullopt;

  // Magnitude in millionths, saturating; the seventh decimal rounds.
  MicroValue value;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = static_cast<std::uint64_t>(kMax);
  auto push = [&](char digit) {
    if (value.saturated) return;
    // Tested before multiplying, so the product cannot overflow: magnitude * 10 + digit stays
    // within limit exactly when magnitude is at most (limit - digit) / 10.
    if (magnitude > (limit - static_cast<std::uint64_t>(digit - '0')) / 10) {
      value.saturated = true;
      magnitude = limit;
      return;
    }
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
  };
  for (char c : whole) push(c);
  // Exactly six fraction digits go in, padded with zeros: "1.05" pushes 1 and then 050000, which
  // gives 1050000.
  for (std::size_t k = 0; k < 6; ++k) push(k < fraction.size() ? fraction[k] : '0');
  // Only the seventh digit decides: "0.0000005" becomes 1 and "0.00000049" becomes 0.
  if (!value.saturated && fraction.size() > 6 && fraction[6] >= '5') {
    if (magnitude == limit) {
      value.saturated = true;
    } else {
      ++magnitude;
    }
  }
  value.micros = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return value;
}

std::string FormatGridValue(std::int64_t micros, std::int64_t stepMicros, std::int64_t minimumMicros) {
  std::string text;
  int decimals = std::max(DecimalsOf(stepMicros), DecimalsOf(minimumMicros));
  if (decimals == 0) {
    return common::FormatStringC(text, "%lld", static_cast<long long>(micros / kMicrosPerUnit));
  }
  // Whole part and fraction separately: no rounding through a double.
  std::int64_t whole = micros / kMicrosPerUnit;
  std::int64_t fraction = micros % kMicrosPerUnit;
  bool negative = micros < 0;
  if (negative) {
    whole = -whole;
    fraction = -fraction;
  }
  std::int64_t scale = 1;
  for (int k = decimals; k < 6; ++k) scale *= 10;
  // Digits beyond the grid's decimals are cut off. With step 50000, a whole minimum and micros
  // 1050000, decimals is 2, scale is 10000 and the text is "1.05". The sign is printed apart
  // because -0.5 has a whole part of 0, which would lose it.
  return common::FormatStringC(text, "%s%lld.%0*lld", negative ? "-" : "", static_cast<long long>(whole), decimals,
                               static_cast<long long>(fraction / scale));
}

}  // namespace lld
