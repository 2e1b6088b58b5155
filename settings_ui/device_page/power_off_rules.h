// The rules of the power-off spin box, from the supported range.
#pragma once

#include <QString>

#include <optional>

namespace settings_ui {

struct PowerOffRange {
  int lower = 0;
  int upper = 4320;
  int step = 1;
  bool never = false;  // the lower bound shows as "Never" and means 0
};

// Minimum 0 gives "Never" at 14; otherwise the lower bound is at least 15.
// Maximum defaults to 4320 and Step to 1 (a step below 1 would freeze the box).
PowerOffRange PowerOffRangeFrom(std::optional<int> minimum, std::optional<int> maximum, std::optional<int> step);

// The minutes a clean spin-box text stands for: its leading decimal digits,
// 0 for "Never" or any text without them.
unsigned PowerOffMinutesFromText(const QString& cleanText);

// What a typed power-off text stands for once the box takes it.
struct TypedPowerOff {
  int minutes = 0;         // the box's value (range.lower is "Never" when range.never)
  bool corrected = false;  // the typed time was outside the range
};

// A typed time below the shortest becomes the shortest time, one above the
// longest the longest: "Never" is had only by choosing it (its own text).
// A text without digits keeps `current`.
TypedPowerOff TypedPowerOffFromText(const QString& cleanText, const QString& neverText, const PowerOffRange& range,
                                    int current);

}  // namespace settings_ui
