// Spin-box range and the minutes of its text.
#include "settings_ui/device_page/power_off_rules.h"

#include <algorithm>

namespace settings_ui {

namespace {
// One below kSmallestTimeout, so "Never" has a place in the box that no real time uses.
constexpr int kNeverBound = 14;
constexpr int kSmallestTimeout = 15;
}  // namespace

PowerOffRange PowerOffRangeFrom(std::optional<int> minimum, std::optional<int> maximum, std::optional<int> step) {
  PowerOffRange range;
  const int min = minimum.value_or(0);
  range.never = min == 0;
  // A minimum of 0 or none gives 14 with never set, 5 gives 15 and 30 stays 30.
  range.lower = range.never ? kNeverBound : std::max(min, kSmallestTimeout);
  range.upper = maximum.value_or(4320);
  range.step = std::max(step.value_or(1), 1);
  return range;
}

unsigned PowerOffMinutesFromText(const QString& cleanText) {
  unsigned long long value = 0;
  for (QChar c : cleanText.trimmed()) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    value = value * 10 + static_cast<unsigned>(c.unicode() - '0');
    // Tested after each digit, so the 64-bit value can't overflow: "4294967296" gives 4294967295.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<unsigned>(value);
}

TypedPowerOff TypedPowerOffFromText(const QString& cleanText, const QString& neverText, const PowerOffRange& range,
                                    int current) {
  const QString text = cleanText.trimmed();
  if (range.never && !neverText.isEmpty() && text.compare(neverText, Qt::CaseInsensitive) == 0) {
    return {range.lower, false};
  }
  if (text.isEmpty() || !text.front().isDigit()) return {current, false};
  // With "Never" at 14 the shortest time is 15, so a typed 14 or 0 becomes 15 and counts as
  // corrected.
  const int shortest = range.never ? range.lower + 1 : range.lower;
  const unsigned typed = PowerOffMinutesFromText(text);
  if (typed < static_cast<unsigned>(shortest)) return {shortest, true};
  // Tested before the cast to int below, so a capped huge number ends as range.upper and is not
  // narrowed.
  if (typed > static_cast<unsigned>(range.upper)) return {range.upper, true};
  return {static_cast<int>(typed), false};
}

}  // namespace settings_ui
