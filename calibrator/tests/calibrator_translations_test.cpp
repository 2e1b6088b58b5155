// The tool's embedded catalogues: the dialog's four texts per language, an
// English catalogue that changes nothing, and none for other languages; the
// dialog itself shows them once the program's translator is installed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/start_failure.h"
#include "calibrator/tests/wrapper_fixture.h"
#include "settings_ui/tests/qt_page_test.h"
#include "settings_ui/tests/text_fit.h"

namespace calibrator {
namespace {

// Checks the tool's translations at three depths: plain lookups through
// QCoreApplication::translate, the start-failure box as it appears on screen, and the calibration
// dialog built for real wrappers. Installed translators are shared by the whole application, so
// each language is installed, read and removed before the next one is tried. One table of expected
// words drives both the lookup test and the dialog test, and English is held to the source texts
// themselves.
class CalibratorTranslations : public settings_ui::testing::QtPageTest {};

// translate() hands back the source text when no installed translator has an entry, so a missing
// entry shows up as English in the comparison instead of as an error.
QString Tr(const char* text) { return QCoreApplication::translate("MRVScannerCalibrator", text); }

struct LanguageCase {
  const char* code;
  const char* cancel;
  const char* close;
  const char* calibration;
  const char* cleaning;
};
// Each row gives the code passed to LoadCalibratorTranslation, then the cancel, close, calibration
// and cleaning texts in that order. The texts are UTF-8, which is why the tests read them with
// fromUtf8. A row added here is checked by both the lookup test and the dialog test.
const LanguageCase kLanguageCases[] = {
    {"it", "Annulla", "Chiudi", "Calibrazione Scanner", "Pulizia scanner"},
    {"ru", "Отмена", "Закрыть", "Калибровка сканера", "Очистка сканера"},
    {"de", "Abbrechen", "Schließen", "Scannerkalibrierung", "Scanner wird gereinigt"},
    {"es", "Cancelar", "Cerrar", "Calibrado de escáner", "Limpieza de escáner"},
    {"fr", "Annuler", "Fermer", "Étalonnage du scanner", "Nettoyage du scanner"},
    {"pt", "Cancelar", "Fechar", "Calibração do scanner", "Limpeza do scanner"},
    {"en", "Cancel", "Close", "Scanner Calibration", "Scanner Cleaning"},
};

// These constants are lookup keys, so they must match the catalogue's source texts character for
// character, line breaks included. With any difference translate() returns the English, and the
// check for the other languages fails.
constexpr const char* kFailedPollStatus =
    "An error occurred during the calibration.\nPlease run the calibration again.\nCannot connect to the scanner.";
constexpr const char* kNotAnswering = "The scanner is not answering.";
constexpr const char* kFailedPollBox =
    "An error occurred during the calibration.\n\nDisconnect the USB cable, open the scanner, remove the page and then "
    "close the scanner.\nReconnect the USB cable and then run the calibration utility again.\nClick on OK before "
    "continuing.";

TEST_F(CalibratorTranslations, DialogTextsPerLanguage) {
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.code);
    QTranslator translator;
    // A failed load leaves the test here, before the translator is installed, so nothing carries
    // over to later tests.
    ASSERT_TRUE(LoadCalibratorTranslation(translator, QString::fromLatin1(c.code)));
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(Tr("Cancel"), QString::fromUtf8(c.cancel));
    EXPECT_EQ(Tr("Close"), QString::fromUtf8(c.close));
    EXPECT_EQ(Tr("Scanner Calibration"), QString::fromUtf8(c.calibration));
    EXPECT_EQ(Tr("Scanner Cleaning"), QString::fromUtf8(c.cleaning));
    // Every text the wrapper shows: the details of a start that fails, and
    // what a poll that fails says in the window and its error box.
    for (const char* shown : {kFailedPollStatus, kFailedPollBox, kNotAnswering, "Scanner could not be found in the registry",
                              "SendHALControl failed", "LockScanner failed", "CoCreateInstance failed",
                              "ScannerModule does not exist", "ScannerModule could not be loaded"}) {
      SCOPED_TRACE(shown);
      const QString text = QCoreApplication::translate("CHALWrapper", shown);
      // English must come back unchanged, while in every other language the text must differ from
      // its key, which catches an entry left untranslated.
      if (std::string(c.code) == "en") {
        EXPECT_EQ(text, QString::fromUtf8(shown));
      } else {
        EXPECT_NE(text, QString::fromUtf8(shown));
        // Line breaks are part of the layout and must survive translation: kFailedPollStatus has
        // two and kFailedPollBox has four, so their translations need the same numbers.
        EXPECT_TRUE(text.count(QLatin1Char('\n')) == QString::fromUtf8(shown).count(QLatin1Char('\n')));
      }
    }
    // Each failure's box names its own cause, in the language.
    for (const StartFailure failure :
         {StartFailure::NoScannerName, StartFailure::ScannerNotFound, StartFailure::ScannerNotAnswering,
          StartFailure::ScannerBusy, StartFailure::ScannerNotReady, StartFailure::CleaningNotOffered,
          StartFailure::RunNotStarted}) {
      const QString text = StartFailureText(failure);
      // StartFailureText looks its text up at the time of the call. Taking the translator out for
      // one call yields the English to compare with, and it has to go back in before the next
      // failure is read.
      QCoreApplication::removeTranslator(&translator);
      const QString english = StartFailureText(failure);
      QCoreApplication::installTranslator(&translator);
      // Both sides must agree: in Italian a translated cause gives false == false and passes,
      // while an untranslated one gives true against false and fails. In English the two texts
      // must be equal.
      EXPECT_EQ(text == english, std::string(c.code) == "en") << english.toStdString();
    }
    QCoreApplication::removeTranslator(&translator);
  }
}

// The tool's start-failure box on a French system, as the program loads its
// catalogues: the cause, its details and the box's own buttons ("Show
// Details...") all French.
TEST_F(CalibratorTranslations, StartFailureBoxIsWhollyInTheSystemsLanguage) {
  // Qt's own catalogue supplies the texts of the standard buttons, and the tool's catalogue
  // supplies the cause and the details. Both are needed for a box without English in it.
  QTranslator qt;
  ASSERT_TRUE(LoadQtCatalogue(qt, QLocale(QStringLiteral("fr_FR")))) << "Qt's own French catalogue";
  QTranslator tool;
  ASSERT_TRUE(LoadCalibratorTranslation(tool, QStringLiteral("fr")));
  QCoreApplication::installTranslator(&qt);
  QCoreApplication::installTranslator(&tool);
  struct Case {
    StartFailure failure;
    const char* details;  // the wrapper's English text, shown translated
    const char* cause;    // French words of the box's text
  } cases[] = {
      {StartFailure::ScannerNotFound, "Scanner could not be found in the registry", "introuvable"},
      {StartFailure::ScannerNotAnswering, "SendHALControl failed", "ne répond pas"},
      {StartFailure::ScannerBusy, "", "utilisé par une autre application"},
      {StartFailure::CleaningNotOffered, "", "nettoyage"},
      {StartFailure::NoSharedMemory, "", "plus de place dans /dev/shm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // The details are translated here, before the call, and the box is expected to show them
    // exactly as passed.
    const QString details = QCoreApplication::translate("CHALWrapper", c.details);
    QStringList shown;
    QTimer watcher;
    // ShowStartFailure holds control until its box is closed, so the box has to be read from
    // inside its event loop. A zero interval fires whenever that loop has nothing else to do; a
    // tick that comes before the box is up finds no modal message box and returns.
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      // The order matters: the checks below read the box's text at index 1 and its details at
      // index 2, with the button texts after them.
      shown << box->windowTitle() << box->text() << box->detailedText();
      for (const QAbstractButton* button : box->findChildren<QAbstractButton*>()) shown << button->text();
      // Closing the box lets ShowStartFailure return; without this the test would wait for a
      // click.
      box->accept();
    });
    watcher.start();
    ShowStartFailure(c.failure, details);
    watcher.stop();
    // Guards the indexing below: had the watcher not found a box, the list would be empty.
    ASSERT_GE(shown.size(), 3);
    EXPECT_TRUE(shown[1].contains(QString::fromUtf8(c.cause))) << shown[1].toStdString();
    EXPECT_EQ(shown[2], details);
    // The details button is looked for only when the case has details. Its caption is Qt's, so
    // finding it in French shows that Qt's catalogue is in use too.
    if (!details.isEmpty()) {
      EXPECT_NE(details, QString::fromLatin1(c.details));
      EXPECT_TRUE(shown.contains(QStringLiteral("Montrer les détails..."))) << shown.join(u'|').toStdString();
    }
    for (const QString& text : shown) {
      // The search is case-sensitive, so the French word "scanner" passes while an English
      // "Scanner" at the start of a text is caught.
      for (const char* english : {"Show Details", "Hide Details", "Scanner", "failed", "Cancel"}) {
        EXPECT_FALSE(text.contains(QLatin1String(english))) << text.toStdString();
      }
    }
  }
  QCoreApplication::removeTranslator(&tool);
  QCoreApplication::removeTranslator(&qt);
}

TEST_F(CalibratorTranslations, OtherLanguagesHaveNoCatalogue) {
  // Besides unknown codes and an empty one, "../de" must be refused: German has a catalogue, but a
  // code with a path in it must not reach it.
  for (const char* code : {"ja", "", "../de", "xx"}) {
    QTranslator translator;
    EXPECT_FALSE(LoadCalibratorTranslation(translator, QString::fromLatin1(code))) << code;
  }
}

// The dialog as the program builds it, under each language's translator:
// its title and its button read the catalogue's texts.
class CalibratorDialogLanguages : public testing::WrapperFixture {
 protected:
  // Destroying a wrapper unlocks and disconnects its scanner through the HAL, so the wrappers must
  // go while the fixture is still set up.
  void TearDown() override {
    m_Wrappers.clear();
    WrapperFixture::TearDown();
  }
  // Keeps both wrappers alive for the whole test, since the dialogs get only a raw pointer to
  // them.
  std::vector<std::unique_ptr<CHALWrapper>> m_Wrappers;
};

TEST_F(CalibratorDialogLanguages, TitleAndButtonFollowTheLanguage) {
  AddDevice("0000", "Duneskipper 9X");
  // Both start controls need a successful answer, because the loop below starts one wrapper for
  // calibration and one for cleaning.
  m_Script->Answer(hal::MRVHAL_CC_START_CALIBRATION, {platform::S_OK, "<R/>", {}});
  m_Script->Answer(hal::MRVHAL_CC_START_CLEANING, {platform::S_OK, "<R/>", {}});
  for (const bool clean : {false, true}) {
    m_Wrappers.push_back(std::make_unique<CHALWrapper>(clean));
    ASSERT_EQ(m_Wrappers.back()->Initialize(testing::kSymbolic), platform::S_OK);
    ASSERT_EQ(m_Wrappers.back()->StartOperation(), platform::S_OK);
  }
  const DialogTimings slow{60000, 60000, 60000, 60000, 60000};
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.code);
    QTranslator translator;
    ASSERT_TRUE(LoadCalibratorTranslation(translator, QString::fromLatin1(c.code)));
    // Installed before the dialogs are built, so the texts they take while being constructed are
    // already in this language.
    QCoreApplication::installTranslator(&translator);
    for (const std::unique_ptr<CHALWrapper>& wrapper : m_Wrappers) {
      for (const bool cancel : {true, false}) {
        // Set directly instead of through a HAL reply, and before the dialog is built: true must
        // give the Cancel button and false the Close button.
        wrapper->m_bCancelAbility = cancel;
        MRVScannerCalibrator dialog(wrapper.get(), nullptr, slow);
        const char* title = wrapper->m_bClean ? c.cleaning : c.calibration;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Duneskipper 9X ") + QString::fromUtf8(title));
        EXPECT_EQ(dialog.Button()->text(), QString::fromUtf8(cancel ? c.cancel : c.close));
        // Each text reported as clipped becomes a failure of its own, so a longer translation must
        // also fit the window. German, for example, has "Scanner wird gereinigt" where English has
        // "Scanner Cleaning".
        dialog.show();
        for (const std::string& clipped : settings_ui::testing::ClippedTexts(&dialog)) ADD_FAILURE() << clipped;
      }
    }
    QCoreApplication::removeTranslator(&translator);
  }
}

}  // namespace
}  // namespace calibrator
