// The tool's embedded catalogues: the dialog's four texts per language, an
// English catalogue that changes nothing, and none for other languages; the
// dialog itself shows them once the program's translator is installed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/tests/wrapper_fixture.h"
#include "settings_ui/tests/qt_page_test.h"
#include "settings_ui/tests/text_fit.h"

namespace calibrator {
namespace {

class CalibratorTranslations : public settings_ui::testing::QtPageTest {};

QString Tr(const char* text) { return QCoreApplication::translate("MRVScannerCalibrator", text); }

struct LanguageCase {
  const char* code;
  const char* cancel;
  const char* close;
  const char* calibration;
  const char* cleaning;
};
const LanguageCase kLanguageCases[] = {
    {"it", "Annulla", "Chiudi", "Calibrazione Scanner", "Pulizia scanner"},
    {"ru", "Отмена", "Закрыть", "Калибровка сканера", "Очистка сканера"},
    {"de", "Abbrechen", "Schließen", "Scannerkalibrierung", "Scanner wird gereinigt"},
    {"es", "Cancelar", "Cerrar", "Calibrado de escáner", "Limpieza de escáner"},
    {"fr", "Annuler", "Fermer", "Étalonnage du scanner", "Nettoyage du scanner"},
    {"pt", "Cancelar", "Fechar", "Calibração do scanner", "Limpeza do scanner"},
    {"en", "Cancel", "Close", "Scanner Calibration", "Scanner Cleaning"},
};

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
    ASSERT_TRUE(LoadCalibratorTranslation(translator, QString::fromLatin1(c.code)));
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(Tr("Cancel"), QString::fromUtf8(c.cancel));
    EXPECT_EQ(Tr("Close"), QString::fromUtf8(c.close));
    EXPECT_EQ(Tr("Scanner Calibration"), QString::fromUtf8(c.calibration));
    EXPECT_EQ(Tr("Scanner Cleaning"), QString::fromUtf8(c.cleaning));
    // The wrapper's texts for a start that fails stay as they are (the tool
    // then ends without a window); those of a poll that fails show in the
    // window and its error box, in the window's language.
    EXPECT_EQ(QCoreApplication::translate("CHALWrapper", "SendHALControl failed"),
              QStringLiteral("SendHALControl failed"));
    for (const char* shown : {kFailedPollStatus, kFailedPollBox, kNotAnswering}) {
      const QString text = QCoreApplication::translate("CHALWrapper", shown);
      if (std::string(c.code) == "en") {
        EXPECT_EQ(text, QString::fromUtf8(shown));
      } else {
        EXPECT_NE(text, QString::fromUtf8(shown));
        EXPECT_TRUE(text.count(QLatin1Char('\n')) == QString::fromUtf8(shown).count(QLatin1Char('\n')));
      }
    }
    QCoreApplication::removeTranslator(&translator);
  }
}

TEST_F(CalibratorTranslations, OtherLanguagesHaveNoCatalogue) {
  for (const char* code : {"ja", "", "../de", "xx"}) {
    QTranslator translator;
    EXPECT_FALSE(LoadCalibratorTranslation(translator, QString::fromLatin1(code))) << code;
  }
}

// The dialog as the program builds it, under each language's translator:
// its title and its button read the catalogue's texts.
class CalibratorDialogLanguages : public testing::WrapperFixture {
 protected:
  void TearDown() override {
    m_Wrappers.clear();
    WrapperFixture::TearDown();
  }
  std::vector<std::unique_ptr<CHALWrapper>> m_Wrappers;
};

TEST_F(CalibratorDialogLanguages, TitleAndButtonFollowTheLanguage) {
  AddDevice("0000", "Duneskipper 9X");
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
    QCoreApplication::installTranslator(&translator);
    for (const std::unique_ptr<CHALWrapper>& wrapper : m_Wrappers) {
      for (const bool cancel : {true, false}) {
        wrapper->m_bCancelAbility = cancel;
        MRVScannerCalibrator dialog(wrapper.get(), nullptr, slow);
        const char* title = wrapper->m_bClean ? c.cleaning : c.calibration;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Duneskipper 9X ") + QString::fromUtf8(title));
        EXPECT_EQ(dialog.Button()->text(), QString::fromUtf8(cancel ? c.cancel : c.close));
        dialog.show();
        for (const std::string& clipped : settings_ui::testing::ClippedTexts(&dialog)) ADD_FAILURE() << clipped;
      }
    }
    QCoreApplication::removeTranslator(&translator);
  }
}

}  // namespace
}  // namespace calibrator
