// Photographs every settings page, the box the driver page asks with and the
// calibration tool's window along the whole road (the real HAL in front of
// the emulated scanner), in the language of the process's locale, into PNG
// files in $DUNE9X_SCREENSHOTS, with the HAL answering and stopped. Each
// window is also checked: a text it cuts, a tab it hides, an English text in
// another language (the sheet's own buttons included), a size past a
// small screen, or a window or button past the screen it shows on fails the
// run. scripts/screenshots.sh runs it under Xvfb in
// English and French; it is no test of its own.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/hal_wrapper.h"
#include "calibrator/tests/road_machine.h"
#include "calibrator/tests/tool_bitness.h"
#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/module/translation_loader.h"
#include "settings_ui/sheet/sheet_window.h"
#include "settings_ui/testing/sheet_host.h"
#include "settings_ui/tests/text_fit.h"

namespace calibrator {
namespace {

// The smallest screen the windows must fit, in device pixels.
const QSize kSmallScreen(1280, 1024);
// A preset whose name is as long as a file name allows, nearly.
constexpr int kLongPresetChars = 220;
constexpr const char* kPreset =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List><Item Name=\"ImageSource\">"
    "<Streams><List><Item Name=\"Stream\"/></List></Streams></Item></List></ImageSources></Item></List>"
    "</DocumentSources></Scanner>";
// The sheet's own buttons (OK, Cancel, Apply, Help) in each language the
// pictures are taken in: Qt's own catalogue gives them.
struct SheetButtons {
  const char* language;
  const char* texts[4];
};
const SheetButtons kSheetButtons[] = {
    {"en", {"OK", "Cancel", "Apply", "Help"}},
    {"fr", {"OK", "Annuler", "Appliquer", "Aide"}},
};

// The visible message boxes that say the scanner is not answering.
std::vector<QMessageBox*> NotAnsweringBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible() && box->text() == settings_ui::NotAnsweringText()) boxes.push_back(box);
  }
  return boxes;
}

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
    // A preset with a very long name, where the driver page looks for them.
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .open("SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000",
                        platform::kKeyRead, key),
              platform::kErrorSuccess);
    std::string model;
    ASSERT_EQ(key.get_string("HAL_MODEL", model), platform::kErrorSuccess);
    const std::filesystem::path presets = root().directory() / "xdg-data" / "Kestrelon" / "TWAIN" / model;
    std::filesystem::create_directories(presets);
    m_LongPreset = std::string(kLongPresetChars - 4, 'W') + " end";
    std::ofstream(presets / (m_LongPreset + ".xml")) << kPreset;
  }

  // The sheet host in the process's language, its Qt catalogue loaded and
  // its own buttons in that language.
  std::unique_ptr<settings_ui::testing::SheetHost> OpenSheet() {
    auto host = std::make_unique<settings_ui::testing::SheetHost>(QString::fromStdString(m_PluginPath));
    QString error;
    EXPECT_TRUE(host->Load(&error)) << error.toStdString();
    if (m_Language != QLatin1String("en")) {
      EXPECT_TRUE(host->QtCatalogueLoaded()) << "Qt's own catalogue of " << m_Language.toStdString();
    }
    const SheetButtons* expected = nullptr;
    for (const SheetButtons& buttons : kSheetButtons) {
      if (m_Language == QLatin1String(buttons.language)) expected = &buttons;
    }
    EXPECT_NE(expected, nullptr) << "no button texts for " << m_Language.toStdString();
    for (int index = 0; expected != nullptr && index < 4; ++index) {
      QPushButton* button = host->Button(settings_ui::kSheetButtonIds[index]);
      EXPECT_TRUE(button != nullptr && button->text() == QString::fromUtf8(expected->texts[index]))
          << "sheet button " << expected->texts[index];
    }
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    return host;
  }

  bool AddPage(settings_ui::testing::SheetHost& host, int pageId) {
    return host.AddPage(pageId, platform::utf8_to_utf16(m_InprocClsid).value(),
                        platform::utf8_to_utf16(m_HalClsid).value());
  }

  // A picture of the screen where the windows show, as a user sees them
  // together (a box over its sheet); each window is checked on its own.
  void PhotographTogether(const std::vector<QWidget*>& windows, const char* name) {
    QTest::qWait(50);
    QRect area;
    for (const QWidget* window : windows) area |= window->frameGeometry();
    const QPixmap shot = windows.front()->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const std::filesystem::path file = m_Folder / (m_Language.toStdString() + "-" + m_Tag + name + ".png");
    EXPECT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG")) << file;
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
    if (const std::optional<std::string> past = settings_ui::testing::PastScreen(window, kSmallScreen)) {
      ADD_FAILURE() << name << ": " << *past;
    }
    // On the screen it shows on, with every button within reach.
    for (const std::string& out : settings_ui::testing::OutOfReach(window)) ADD_FAILURE() << name << ": " << out;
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
  std::string m_LongPreset;
};

TEST_F(Screenshots, EveryPageAndDialog) {
  {
    const std::unique_ptr<settings_ui::testing::SheetHost> sheet = OpenSheet();
    settings_ui::testing::SheetHost& host = *sheet;
    const std::pair<int, const char*> pages[] = {
        {settings_ui::kDevicePage, "device-page"}, {settings_ui::kDriverPage, "driver-page"},
        {settings_ui::kAppsPage, "apps-page"}};
    for (const auto& [pageId, name] : pages) ASSERT_TRUE(AddPage(host, pageId)) << name;
    // The long preset chosen: the box shows it shortened, the sheet stays
    // within the screen.
    auto* presets =
        host.PageWindow(settings_ui::kDriverPage)->findChild<QComboBox*>(QStringLiteral("m_cbxDriversProfile"));
    ASSERT_NE(presets, nullptr);
    const int longPreset = presets->findData(QString::fromStdString(m_LongPreset));
    ASSERT_GE(longPreset, 0) << "the long preset is not listed";
    presets->setCurrentIndex(longPreset);
    EXPECT_EQ(presets->toolTip().toStdString(), m_LongPreset);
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
    ASSERT_TRUE(StopHal(hal));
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

  // The sheet opened while the HAL does not answer: it says so, and opens
  // no page.
  {
    const std::unique_ptr<settings_ui::testing::SheetHost> sheet = OpenSheet();
    settings_ui::testing::SheetHost& host = *sheet;
    for (int pageId : {settings_ui::kDevicePage, settings_ui::kDriverPage, settings_ui::kAppsPage}) {
      EXPECT_FALSE(AddPage(host, pageId)) << pageId;
    }
    QMessageBox* said = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("NotAnsweringBox") && widget->isVisible()) {
        said = qobject_cast<QMessageBox*>(widget);
      }
    }
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text(), settings_ui::NotAnsweringText());
    said->adjustSize();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(said));
    Photograph(said, said, "sheet-hal-stopped-message");
    PhotographTogether({&host, said}, "sheet-hal-stopped");
    // The box is a window of its own: the sheet is checked without it.
    Photograph(&host, &host, "sheet-hal-stopped-empty");
    said->close();
  }

  // The HAL runs again: the sheet opens with its pages. Then it stops under
  // the open sheet, and each page's call says so.
  ASSERT_EQ(::kill(hal, SIGCONT), 0);
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
  {
    const std::unique_ptr<settings_ui::testing::SheetHost> sheet = OpenSheet();
    settings_ui::testing::SheetHost& host = *sheet;
    ASSERT_TRUE(AddPage(host, settings_ui::kDevicePage));
    ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "2000", 1), 0);
    ASSERT_TRUE(StopHal(hal));

    // The device page's Set: a box over the sheet.
    auto* set =
        host.PageWindow(settings_ui::kDevicePage)->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"));
    ASSERT_NE(set, nullptr);
    QString said;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !said.isNull()) return;
      said = box->text();
      Photograph(box, box, "device-page-hal-stopped-message");
      PhotographTogether({&host, box}, "device-page-hal-stopped");
      box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    set->click();
    watcher.stop();
    EXPECT_EQ(said, settings_ui::NotAnsweringText());
    Photograph(&host, &host, "device-page-hal-stopped-sheet");

    // The driver page, opened now: its filling asks the HAL and says so.
    ASSERT_TRUE(AddPage(host, settings_ui::kDriverPage));
    host.TabControl()->setCurrentIndex(1);
    std::vector<QMessageBox*> boxes = NotAnsweringBoxes();
    EXPECT_EQ(boxes.size(), 1u) << "the driver page opened with the HAL stopped says nothing";
    if (!boxes.empty()) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(boxes.front()));
      Photograph(boxes.front(), boxes.front(), "driver-page-hal-stopped-message");
      PhotographTogether({&host, boxes.front()}, "driver-page-hal-stopped");
      boxes.front()->close();
    }
    Photograph(&host, &host, "driver-page-hal-stopped-sheet");

    // The applications page keeps its setting in a file and asks the HAL
    // nothing: it opens and works without a word.
    ASSERT_TRUE(AddPage(host, settings_ui::kAppsPage));
    host.TabControl()->setCurrentIndex(2);
    EXPECT_TRUE(NotAnsweringBoxes().empty());
    auto* swift = host.PageWindow(settings_ui::kAppsPage)->findChild<QCheckBox*>(QStringLiteral("m_chkSwiftstrt"));
    ASSERT_NE(swift, nullptr);
    EXPECT_TRUE(swift->isEnabled());
    Photograph(&host, &host, "apps-page-hal-stopped");
    for (QMessageBox* box : NotAnsweringBoxes()) box->close();

    // The HAL runs again: the next call works.
    ASSERT_EQ(::kill(hal, SIGCONT), 0);
    ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
    host.TabControl()->setCurrentIndex(0);
    const std::vector<settings_ui::testing::ModalSeen> after =
        settings_ui::testing::AnswerModals([&] { set->click(); });
    EXPECT_TRUE(after.empty()) << after.front().text.toStdString();
  }
  wrapper.UnInitialize();
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace calibrator
