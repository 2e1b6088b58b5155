// The language the calibration tool speaks: the system's, when the
// scanner's driver ships it, else English.
#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace calibrator {

// `localeName` like "pt_BR"; `letters` the driver's SupportedLanguages. An
// empty letter list keeps the locale's language as it is.
QString PickCalibratorLanguage(const QString& localeName, const QString& letters);

// Loads Qt's own catalogue for `locale` (the system's texts of a box:
// "Show Details...", its buttons); false when the system has none.
bool LoadQtCatalogue(QTranslator& translator, const QLocale& locale);

// Loads the tool's embedded catalogue for `code` ("de"); false when there is none.
bool LoadCalibratorTranslation(QTranslator& translator, const QString& code);

}  // namespace calibrator
