// The texts the maintenance controls hand out: the calibration's status and
// start documents and the button poll's document.
#pragma once

#include <cstdint>
#include <string>

namespace lld {

// Calibration status codes.
enum : std::uint32_t {
  kCalNotCalibrated = 0,
  kCalCalibrated = 1,
  kCalStarted = 2,
  kCalWaitingForTarget = 3,
  kCalInProgress = 4,
  kCalComplete = 5,
  kCalCompleteWithError = 6,
  kCalCanceled = 7,
};

struct CalibrationReport {
  std::uint32_t code = kCalNotCalibrated;
  std::uint32_t progress = 0;
  std::int32_t error = 0;
  std::string errorDescription;
  bool errorAdvice = false;
};

std::string BuildCalibrationStatusXml(const CalibrationReport& report);
std::string BuildCalibrationStartXml(bool cancelAbility, const std::string& scannerName, const std::string& prompt);
// `button` -1: no button event (an Event element alone when `function` is
// not -1, else an empty document).
std::string BuildButtonsXml(int button, bool longPress, int function);

}  // namespace lld
