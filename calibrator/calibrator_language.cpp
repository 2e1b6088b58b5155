/*
 * Cuts the locale's name to a two-letter code, checks it against the driver's letters, and loads
 * the tool's catalogue from the embedded resources or Qt's from its translations folder.
 */
#include "calibrator/calibrator_language.h"

#include <QLibraryInfo>

namespace calibrator {

QString PickCalibratorLanguage(const QString& localeName, const QString& letters) {
  const QString code = localeName.left(2);
  if (letters.isEmpty()) return code;
  static constexpr struct {
    const char* code;
    char letter;
  } kLanguages[] = {{"pt", 'B'}, {"ru", 'R'}, {"en", 'E'}, {"fr", 'F'}, {"it", 'I'}, {"de", 'G'}, {"es", 'S'}};
  // With letters "EB", "pt_BR" stays "pt" through 'B', while "de_DE" finds no 'G' and becomes
  // "en".
  for (const auto& language : kLanguages) {
    if (code == QLatin1String(language.code) && letters.contains(QLatin1Char(language.letter))) return code;
  }
  return QStringLiteral("en");
}

bool LoadCalibratorTranslation(QTranslator& translator, const QString& code) {
  return translator.load(QStringLiteral(":/translations/mrvscannercalibrator_") + code);
}

bool LoadQtCatalogue(QTranslator& translator, const QLocale& locale) {
  return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

}  // namespace calibrator
