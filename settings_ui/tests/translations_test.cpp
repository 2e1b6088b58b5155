// Language choice and the catalogues that load for it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "settings_ui/module/translation_loader.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

// A language outside the letter list falls back to English, and the territory does not matter:
// fr_CA gives "fr" with "EF", while de_DE gives "en" there and "de" with "BREFIGS". The letters
// are not plain initials, as ja_JP gives "ja" with "BREFIGS".
TEST(PickLanguage, FollowsTheLetterList) {
  struct Case {
    const char* locale;
    const char* letters;
    const char* language;
  } cases[] = {
      {"de_DE", "EF", "en"},      {"fr_CA", "EF", "fr"},      {"ja_JP", "EF", "en"},
      {"de_DE", "BREFIGS", "de"}, {"ja_JP", "BREFIGS", "ja"}, {"pt_BR", "BEF", "pt"},
      {"es_ES", "EF", "en"},      {"C", "EF", "en"},          {"", "EF", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickLanguage(QString::fromLatin1(c.locale), QString::fromLatin1(c.letters)).toStdString(), c.language)
        << c.locale << " with " << c.letters;
  }
}

class Translations : public testing::QtPageTest {};

// Qt returns the source text itself when no loaded catalogue translates it; the English and
// unloaded expectations below rest on that.
QString Tr(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

TEST_F(Translations, LocaleTable) {
  struct Case {
    const char* locale;
    const char* letters;
    const char* modelText;   // "Calibrate" on the device page
    const char* driverText;  // "Attention!" of the driver page
  } cases[] = {
      {"de_DE", "EF", "Calibrate", "Attention!"},
      {"fr_CA", "EF", "Étalonner", "Attention !"},
      {"ja_JP", "EF", "Calibrate", "Attention!"},
      // The German driver catalogue loads; there is no German model catalogue.
      {"de_DE", "BREFIGS", "Calibrate", "Achtung!"},
  };
  for (const Case& c : cases) {
    TranslationLoader loader;
    // Set before loading, since a second load in the same period changes nothing.
    loader.SetLetters(QString::fromLatin1(c.letters));
    loader.LoadTranslations(QString::fromLatin1(c.locale));
    EXPECT_EQ(Tr("KHScannerQTModuleConfigPanel", "Calibrate"), QString::fromUtf8(c.modelText)) << c.locale;
    EXPECT_EQ(Tr("CKHScannerQTModuleBase", "Attention!"), QString::fromUtf8(c.driverText)) << c.locale;
    loader.Unload();
    // Translators belong to the application, not to one loader's case: one left behind would leak
    // into the next row.
    EXPECT_EQ(Tr("CKHScannerQTModuleBase", "Attention!"), QStringLiteral("Attention!")) << "unloaded " << c.locale;
  }
}

TEST_F(Translations, EnglishCalibrationMessageEndsWithTheGreenLight) {
  TranslationLoader loader;
  loader.LoadTranslations(QStringLiteral("en_GB"));
  // The key must match the source text to the letter, line breaks included; otherwise the lookup
  // returns it unchanged, ending in "blue".
  const QString text = Tr("KHScannerQTModule",
                          "The scanner needs to be calibrated.\nThe calibration process has started automatically.\n"
                          "Calibration is finished when the status light is blue.");
  EXPECT_TRUE(text.endsWith(QStringLiteral("when the status light is green."))) << text.toStdString();
}

TEST_F(Translations, LoadsOncePerLoadedPeriod) {
  TranslationLoader loader;
  loader.LoadTranslations(QStringLiteral("fr_FR"));
  loader.LoadTranslations(QStringLiteral("en_US"));  // still the French period
  EXPECT_EQ(loader.Language(), QStringLiteral("fr"));
  EXPECT_EQ(Tr("KHScannerQTModuleConfigPanel", "Calibrate"), QStringLiteral("Étalonner"));
  // Only Unload ends the period, so the same en_US request that was ignored above now takes
  // effect.
  loader.Unload();
  loader.LoadTranslations(QStringLiteral("en_US"));
  EXPECT_EQ(Tr("KHScannerQTModuleConfigPanel", "Calibrate"), QStringLiteral("Calibrate"));
}

}  // namespace
}  // namespace settings_ui
