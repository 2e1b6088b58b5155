// Photographs every settings page, the box the driver page asks with and the
// calibration tool's window along the whole road (the real HAL in front of
// the emulated scanner), in the language of the process's locale, into PNG
// files in $DUNE9X_SCREENSHOTS. Each window is also checked: a text it cuts
// fails the run. scripts/screenshots.sh runs it under Xvfb in English and
// French; it is no test of its own.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/hal_wrapper.h"
#include "calibrator/tests/road_machine.h"
#include "calibrator/tests/tool_bitness.h"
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
    if (const char* tag = std::getenv("DUNE9X_SCREENSHOT_TAG"); tag != nullptr && *tag != 0) {
      m_Tag = std::string(tag) + "-";
    }
  }

  // Saves the window's picture and reports every text it cuts and, in
  // another language than English, every English text it shows.
  void Photograph(QWidget* window, QWidget* checked, const char* name) {
    QTest::qWait(50);
    const std::filesystem::path file = m_Folder / (m_Language.toStdString() + "-" + m_Tag + name + ".png");
    EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()), "PNG")) << file;
    for (const std::string& clipped : settings_ui::testing::ClippedTexts(checked)) {
      ADD_FAILURE() << name << ": " << clipped;
    }
    if (m_Language != QLatin1String("en")) {
      for (const std::string& english : EnglishTexts(window)) ADD_FAILURE() << name << ": English text " << english;
    }
  }

  // The visible texts of `window` that a loaded catalogue would translate:
  // texts shown in English where the language has its own.
  static std::vector<std::string> EnglishTexts(const QWidget* window) {
    static const char* const kContexts[] = {
        "QPlatformTheme",   "QDialogButtonBox",   "QMessageBox", "KHScannerQTModule", "KHScannerQTModuleConfigPanel",
        "CKHScannerQTModuleBase", "DriversConfig", "AppsConfig", "Global", "MRVScannerCalibrator", "CHALWrapper"};
    std::vector<QString> texts;
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      if (const auto* label = qobject_cast<const QLabel*>(widget)) texts.push_back(label->text());
      if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts.push_back(button->text());
      if (const auto* group = qobject_cast<const QGroupBox*>(widget)) texts.push_back(group->title());
      if (const auto* combo = qobject_cast<const QComboBox*>(widget)) texts.push_back(combo->currentText());
      if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
        for (int tab = 0; tab < tabs->count(); ++tab) texts.push_back(tabs->tabText(tab));
      }
    }
    texts.push_back(window->windowTitle());
    std::vector<std::string> english;
    for (const QString& text : texts) {
      const QString plain = QString(text).remove(QLatin1Char('&'));
      if (plain.trimmed().isEmpty()) continue;
      for (const char* context : kContexts) {
        for (const QString& form : {text, plain}) {
          const QByteArray utf8 = form.toUtf8();
          if (QCoreApplication::translate(context, utf8.constData()) != form) {
            english.push_back(form.toStdString());
          }
        }
      }
    }
    return english;
  }

  std::filesystem::path m_Folder;
  QString m_Language;
  // Which screen the pictures were taken at, from the script.
  std::string m_Tag;
};

TEST_F(Screenshots, EveryPageAndDialog) {
  {
    settings_ui::testing::SheetHost host(QString::fromStdString(m_PluginPath));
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
      // The whole sheet: the page, and the sheet's own tabs and buttons.
      Photograph(&host, &host, pages[tab].second);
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
  const testing::ToolBitness x86;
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

  // The HAL stops answering while the tool's window follows the run: the
  // window says so.
  const int hal = HalProcessId();
  ASSERT_GT(hal, 0);
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "2000", 1), 0);
  {
    DialogTimings timings;
    timings.pollMs = 100;
    timings.closeAfterFailedPollMs = 600000;
    MRVScannerCalibrator dialog(&wrapper, nullptr, timings);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_EQ(::kill(hal, SIGSTOP), 0);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (!dialog.Polling()) loop.quit();
    });
    check.start(50);
    loop.exec();
    Photograph(&dialog, &dialog, "calibration-tool-hal-stopped");
    dialog.hide();
  }
  wrapper.m_bRunning = false;

  // The sheet opened while the HAL does not answer: its pages say so.
  {
    settings_ui::testing::SheetHost host(QString::fromStdString(m_PluginPath));
    ASSERT_TRUE(host.Load());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (int pageId : {settings_ui::kDevicePage, settings_ui::kDriverPage, settings_ui::kAppsPage}) {
      host.AddPage(pageId, platform::utf8_to_utf16(m_InprocClsid).value(), platform::utf8_to_utf16(m_HalClsid).value());
    }
    QMessageBox* said = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("NotAnsweringBox") && widget->isVisible()) {
        said = qobject_cast<QMessageBox*>(widget);
      }
    }
    ASSERT_NE(said, nullptr);
    said->adjustSize();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(said));
    Photograph(said, said, "sheet-hal-stopped-message");
    // The box is a window of its own: the sheet is checked without it.
    said->close();
    Photograph(&host, &host, "sheet-hal-stopped");
    // The HAL runs again: the sheet's next page connects and shows the scanner.
    ASSERT_EQ(::kill(hal, SIGCONT), 0);
    ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
    EXPECT_TRUE(host.AddPage(settings_ui::kDevicePage, platform::utf8_to_utf16(m_InprocClsid).value(),
                             platform::utf8_to_utf16(m_HalClsid).value()));
  }
  wrapper.UnInitialize();
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace calibrator
