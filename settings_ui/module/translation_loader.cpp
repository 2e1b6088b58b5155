// Picks the language and installs the catalogues of the plug-in.
#include "settings_ui/module/translation_loader.h"

#include <QCoreApplication>
#include <QLocale>

#include <mutex>

// The resource initialisers rcc generates live in the global namespace.
static void InitModuleBundle() { Q_INIT_RESOURCE(dune9xqk); }
static void InitDriverBundle() { Q_INIT_RESOURCE(mrvdriverconfigui); }
static void CleanupDriverBundle() { Q_CLEANUP_RESOURCE(mrvdriverconfigui); }

namespace settings_ui {

namespace {

struct LanguageLetter {
  const char* language;
  char letter;
};

// The letter need not be the first of the language code: German goes by 'G' and Portuguese by 'B'.
constexpr LanguageLetter kLetters[] = {
    {"pt", 'B'}, {"ru", 'R'}, {"en", 'E'}, {"fr", 'F'}, {"it", 'I'}, {"de", 'G'}, {"es", 'S'},
};

}  // namespace

// With "EF", "fr_CA" gives "fr", while "de_DE" needs a 'G' and falls back to "en". With the full
// list "ja_JP" gives "ja", though the table has no such entry.
QString PickLanguage(const QString& localeName, const QString& letters) {
  const QString language = localeName.left(2);
  if (letters == QLatin1String(kAllLanguageLetters)) return language;
  for (const LanguageLetter& entry : kLetters) {
    if (language == QLatin1String(entry.language) && letters.contains(QLatin1Char(entry.letter))) return language;
  }
  return QStringLiteral("en");
}

TranslationLoader::TranslationLoader() : m_strLetters(QLatin1String(kShippedLanguageLetters)) {}

// At process exit the resource registry may be gone already: leave it be.
TranslationLoader::~TranslationLoader() = default;

void TranslationLoader::LoadTranslations(const QString& localeName) {
  RegisterModuleResources();
  const QString language =
      PickLanguage(localeName.isEmpty() ? QLocale::system().name() : localeName, m_strLetters);
  // While loaded, another locale name changes nothing; it takes effect only after EndLoadedPeriod
  // or Unload has cleared the flag.
  if (m_bLoaded) return;
  m_strLanguage = language;
  if (m_Translator2.load(QStringLiteral(":/translations/scannerqk_") + language)) {
    QCoreApplication::installTranslator(&m_Translator2);
  }
  if (m_Translator3.load(QStringLiteral(":/flatbed_translations/scannerqk_") + language)) {
    QCoreApplication::installTranslator(&m_Translator3);
  }
  // Must precede the load below, which reads from this bundle; the flag pairs each registration
  // with one cleanup in EndLoadedPeriod.
  if (!m_bBundle2Registered) {
    InitDriverBundle();
    m_bBundle2Registered = true;
  }
  if (m_Translator1.load(QStringLiteral(":/translations/mrvdriverconfigui_") + language)) {
    QCoreApplication::installTranslator(&m_Translator1);
  }
  // Set even when a catalogue failed to load, so a missing one isn't tried again until the next
  // loaded period.
  m_bLoaded = true;
}

void TranslationLoader::EndLoadedPeriod() {
  if (m_bBundle2Registered) {
    CleanupDriverBundle();
    m_bBundle2Registered = false;
  }
  m_bLoaded = false;
}

void TranslationLoader::Unload() {
  // Removing a translator that is not installed is harmless.
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::removeTranslator(&m_Translator1);
    QCoreApplication::removeTranslator(&m_Translator2);
    QCoreApplication::removeTranslator(&m_Translator3);
  }
  // Clears the loaded flag; otherwise the next LoadTranslations would return early and leave the
  // removed translators uninstalled.
  EndLoadedPeriod();
}

TranslationLoader& PageManagerTranslations() {
  static TranslationLoader loader;
  return loader;
}

void RegisterModuleResources() {
  static std::once_flag once;
  // A second thread arriving during the first registration waits here until it has finished.
  std::call_once(once, InitModuleBundle);
}

}  // namespace settings_ui
