// The language the calibration tool speaks: the system's, when the
// scanner's driver ships it, else English.
#pragma once

#include <QString>

namespace calibrator {

// `localeName` like "pt_BR"; `letters` the driver's SupportedLanguages. An
// empty letter list keeps the locale's language as it is.
QString PickCalibratorLanguage(const QString& localeName, const QString& letters);

}  // namespace calibrator
