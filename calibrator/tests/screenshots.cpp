// Photographs every settings page, the box the driver page asks with and the
// calibration tool's window along the whole road (the real HAL in front of
// the emulated scanner), in the language of the process's locale, into PNG
// files in $DUNE9X_SCREENSHOTS. Each window is also checked: a text it cuts
// fails the run. scripts/screenshots.sh runs it under Xvfb in English and
// French; it is no test of its own.
#include <QCheckBox>
#include <QLocale>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/hal_wrapper.h"
#include "calibrator/tests/road_machine.h"
#include "platform/text/utf.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/module/translation_loader.h"
#include "settings_ui/testing/sheet_host.h"
#include "settings_ui/tests/text_fit.h"

namespace calibrator {
namespace {

class Screenshots : public testing::RoadMachine {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("DUNE9X_SCREENSHOTS");
    if (folder == nullptr || *folder == 0) GTEST_SKIP() << "DUNE9X_SCREENSHOTS names no folder";
    m_Folder = folder;
    std::filesystem::create_directories(m_Folder);
    RoadMachine::SetUp();
    m_Language = settings_ui::PickLanguage(QLocale::system().name(), QLatin1String(settings_ui::kShippedLanguageLetters));
  }

  // Saves the window's picture and reports every text it cuts.
  void Photograph(QWidget* window, QWidget* checked, const char* name) {
    QTest::qWait(50);
    const std::filesystem::path file = m_Folder / (m_Language.toStdString() + "-" + name + ".png");
    EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()), "PNG")) << file;
    for (const std::string& clipped : settings_ui::testing::ClippedTexts(checked)) {
      ADD_FAILURE() << name << ": " << clipped;
    }
  }

  std::filesystem::path m_Folder;
  QString m_Language;
};

TEST_F(Screenshots, EveryPageAndDialog) {
  {
    settings_ui::testing::SheetHost host(QStringLiteral(PLUGIN_FILE));
    QString error;
    ASSERT_TRUE(host.Load(&error)) << error.toStdString();
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const std::pair<int, const char*> pages[] = {
        {settings_ui::kDevicePage, "device-page"}, {settings_ui::kDriverPage, "driver-page"},
        {settings_ui::kAppsPage, "apps-page"}};
    for (const auto& [pageId, name] : pages) {
      ASSERT_TRUE(host.AddPage(pageId, platform::utf8_to_utf16(m_InprocClsid).value(),
                               platform::utf8_to_utf16(m_HalClsid).value()))
          << name;
    }
    for (int tab = 0; tab < host.TabControl()->count(); ++tab) {
      host.TabControl()->setCurrentIndex(tab);
      Photograph(&host, host.PageWindow(pages[tab].first), pages[tab].second);
    }
    // The driver page asks before WIA 1.0 emulation changes.
    host.TabControl()->setCurrentIndex(1);
    auto* wia = host.PageWindow(settings_ui::kDriverPage)->findChild<QCheckBox*>(QStringLiteral("m_chkDriversWIA1"));
    ASSERT_NE(wia, nullptr);
    bool asked = false;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || asked) return;
      asked = true;
      Photograph(box, box, "driver-page-question");
      box->button(QMessageBox::No)->click();
    });
    watcher.start();
    wia->click();
    watcher.stop();
    EXPECT_TRUE(asked);
  }

  // The calibration tool's window as the program shows it, waiting for the
  // calibration sheet.
  Device("tray 1 clear");
  CHALWrapper wrapper(false);
  ASSERT_EQ(wrapper.Initialize(m_SymbolicName), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  QTranslator translator;
  const QString code =
      PickCalibratorLanguage(QLocale::system().name(), QString::fromStdString(wrapper.m_strSupportedLanguages));
  // The program embeds its catalogues; a photograph without them would show
  // English buttons under any language.
  if (code != QLatin1String("en")) {
    ASSERT_TRUE(LoadCalibratorTranslation(translator, code)) << code.toStdString();
  }
  if (!translator.isEmpty()) QCoreApplication::installTranslator(&translator);
  ASSERT_EQ(wrapper.StartOperation(), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  {
    DialogTimings timings;
    timings.pollMs = 100;
    MRVScannerCalibrator dialog(&wrapper, nullptr, timings);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(300);  // a poll or two: the scanner's status shows
    Photograph(&dialog, &dialog, "calibration-tool");
  }
  wrapper.UnInitialize();
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace calibrator
