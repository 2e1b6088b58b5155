// The language rule and the translators of the settings plug-in: the texts
// of the model pages and of the driver page, picked from the system locale
// and limited to the languages this model ships.
#pragma once

#include <QString>
#include <QTranslator>

namespace settings_ui {

// Every letter of the languages the driver-page catalogues know.
inline constexpr const char* kAllLanguageLetters = "BREFIGS";
// The languages this model shows once the library is attached.
inline constexpr const char* kShippedLanguageLetters = "EF";

// The language the catalogues are loaded for: the locale's language when the
// letter list allows it, else "en"; the full list lets any language through.
QString PickLanguage(const QString& localeName, const QString& letters);

// The page manager's translators. One per process (the page manager owns
// it); pages and plug-in instances ask it to load before building a form.
class TranslationLoader {
 public:
  TranslationLoader();
  ~TranslationLoader();
  TranslationLoader(const TranslationLoader&) = delete;
  TranslationLoader& operator=(const TranslationLoader&) = delete;

  void SetLetters(const QString& letters) { m_strLetters = letters; }
  const QString& Letters() const { return m_strLetters; }

  // Loads and installs the catalogues once per loaded period;
  // `localeName` defaults to QLocale::system().name().
  void LoadTranslations(const QString& localeName = QString());
  // Ends the loaded period (a page is destroyed): the next use loads again
  // and the driver-page bundle is unregistered; installed texts stay.
  void EndLoadedPeriod();
  // Also removes the translators (the owned application goes away).
  void Unload();

  bool Loaded() const { return m_bLoaded; }
  const QString& Language() const { return m_strLanguage; }

 private:
  QString m_strLetters;
  QTranslator m_Translator1;  // driver page
  QTranslator m_Translator2;  // model pages
  QTranslator m_Translator3;  // a second model bundle this build lacks
  bool m_bLoaded = false;
  bool m_bBundle2Registered = false;
  QString m_strLanguage;
};

// The process's loader (created on first use, letters "EF" as when the
// library is attached to a process).
TranslationLoader& PageManagerTranslations();

// Registers the pictures and model catalogues (bundle 1) once per process.
void RegisterModuleResources();

}  // namespace settings_ui
