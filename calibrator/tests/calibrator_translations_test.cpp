// The tool's embedded catalogues: the dialog's four texts per language, an
// English catalogue that changes nothing, and none for other languages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "calibrator/calibrator_language.h"
#include "settings_ui/tests/qt_page_test.h"

namespace calibrator {
namespace {

class CalibratorTranslations : public settings_ui::testing::QtPageTest {};

QString Tr(const char* text) { return QCoreApplication::translate("MRVScannerCalibrator", text); }

TEST_F(CalibratorTranslations, DialogTextsPerLanguage) {
  struct Case {
    const char* code;
    const char* cancel;
    const char* close;
    const char* calibration;
    const char* cleaning;
  };
  const Case cases[] = {
      {"it", "Annulla", "Chiudi", " Calibrazione Scanner", " Pulizia scanner"},
      {"ru", "Отмена", "Закрыть", "Калибровка сканера", "Очистка сканера"},
      {"de", "Abbrechen", "Schließen", "Scannerkalibrierung", "Scanner wird gereinigt"},
      {"es", "Cancelar", "Cerrar", " Calibrado de escáner", " Limpieza de escáner"},
      {"fr", "Annuler", "Fermer", " Calibration du scanneur", "Nettoyage du scanneur"},
      {"pt", "Cancelar", "Fechar", " Calibração do scanner", " Limpeza do scanner"},
      {"en", "Cancel", "Close", "Scanner Calibration", "Scanner Cleaning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    QTranslator translator;
    ASSERT_TRUE(LoadCalibratorTranslation(translator, QString::fromLatin1(c.code)));
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(Tr("Cancel"), QString::fromUtf8(c.cancel));
    EXPECT_EQ(Tr("Close"), QString::fromUtf8(c.close));
    EXPECT_EQ(Tr("Scanner Calibration"), QString::fromUtf8(c.calibration));
    EXPECT_EQ(Tr("Scanner Cleaning"), QString::fromUtf8(c.cleaning));
    // The wrapper's texts stay as they are.
    EXPECT_EQ(QCoreApplication::translate("CHALWrapper", "SendHALControl failed"),
              QStringLiteral("SendHALControl failed"));
    QCoreApplication::removeTranslator(&translator);
  }
}

TEST_F(CalibratorTranslations, OtherLanguagesHaveNoCatalogue) {
  for (const char* code : {"ja", "", "../de", "xx"}) {
    QTranslator translator;
    EXPECT_FALSE(LoadCalibratorTranslation(translator, QString::fromLatin1(code))) << code;
  }
}

}  // namespace
}  // namespace calibrator
