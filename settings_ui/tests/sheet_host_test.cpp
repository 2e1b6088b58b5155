// DUNE9XQK's pages inside a property-sheet host that loads it by its exports.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/guid.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/sheet/sheet_fit.h"
#include "settings_ui/sheet/sheet_window.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/testing/sheet_host.h"
#include "settings_ui/tests/qt_page_test.h"
#include "settings_ui/tests/text_fit.h"

namespace settings_ui {
namespace {

// One class id serves both sides: the pages are added with it, and the French fixture writes it
// into its device key, so the two must stay the same.
const std::u16string kHalClsid = u"{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}";

// Gives each test its own fake HAL. The script records the calls made on it and belongs to the
// fixture, so a test can still read them once the host is gone.
class SheetHostPages : public testing::QtPageTest {
 protected:
  void SetUp() override {
    QtPageTest::SetUp();
    m_Registration = std::make_unique<testing::FakeHalRegistration>(m_Script);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the registration goes while the base fixture's
    // surroundings still stand.
    m_Registration.reset();
    QtPageTest::TearDown();
  }
  std::shared_ptr<testing::FakeHalScript> m_Script = std::make_shared<testing::FakeHalScript>();
  std::unique_ptr<testing::FakeHalRegistration> m_Registration;
  std::u16string m_Inproc = platform::to_u16string(testing::kFakeMRVHALClass);
};

TEST_F(SheetHostPages, PagesFitTheSheetShareOneConnectionAndCloseCleanly) {
  {
    // The host lives in this inner block so that its destructor has run before the recorded calls
    // are read below it.
    testing::SheetHost host(QStringLiteral(PLUGIN_FILE));
    QString error;
    ASSERT_TRUE(host.Load(&error)) << error.toStdString();
    host.show();
    EXPECT_EQ(host.PageCount(), 3);
    EXPECT_EQ(host.PageName(1), QStringLiteral("Driver settings"));
    // Pages count from 0, so with three pages index 3 is the first past the end and has a null
    // name.
    EXPECT_TRUE(host.PageName(3).isNull());

    // Starting small forces AddPage to enlarge the control both ways; with room to spare, the
    // growth would be zero and the checks on moved buttons would prove nothing.
    host.TabControl()->resize(150, 100);  // too small for any page
    const QSize tabBefore = host.TabControl()->size();
    const QSize sheetBefore = host.size();
    std::map<int, QPoint> buttonsBefore;
    for (int id : kSheetButtonIds) buttonsBefore[id] = host.Button(id)->pos();

    ASSERT_TRUE(host.AddPage(kAppsPage, m_Inproc, kHalClsid));
    QWidget* page = host.PageWindow(kAppsPage);
    ASSERT_NE(page, nullptr);
    const QList<QWidget*> inner = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(inner.size(), 1);
    QWidget* qt = inner.front();
    EXPECT_EQ(qt->pos(), QPoint(6, 6));
    EXPECT_EQ(page->size(), qt->size() + QSize(kPageMarginX, kPageMarginY));

    const QSize grown = host.TabControl()->size() - tabBefore;
    EXPECT_GT(grown.width(), 0);
    EXPECT_GT(grown.height(), 0);
    // The sheet and its buttons follow the tab control exactly. If it grew from 150x100 to
    // 400x500, the sheet gains 250x400 and a button at (10, 120) ends at (260, 520).
    EXPECT_EQ(host.size(), sheetBefore + grown);
    for (int id : kSheetButtonIds) {
      SCOPED_TRACE(id);
      EXPECT_EQ(host.Button(id)->pos(), buttonsBefore[id] + QPoint(grown.width(), grown.height()));
    }
    // The tab control now holds the page with its frame.
    const QPoint pageInTab = page->mapTo(&host, QPoint(0, 0)) - host.TabControl()->pos();
    EXPECT_GE(host.TabControl()->width(), kDialogFrame + page->width() + pageInTab.x());
    EXPECT_GE(host.TabControl()->height(), kDialogFrame + page->height() + pageInTab.y());

    ASSERT_TRUE(host.AddPage(kDriverPage, m_Inproc, kHalClsid));
    const auto codes = m_Script->ControlCodes();
    // Counted after both pages were added: a second connect here would mean that the driver page
    // opened a connection of its own.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), hal::MRVHAL_CC_CONNECT), 1);
    EXPECT_EQ(host.Apply(kDriverPage), 1);

    host.DestroyPage(kAppsPage);
    EXPECT_EQ(m_Script->Calls().back().method, "Control");  // no disconnect yet
    // From here the script holds only what closing the host causes, which lets the check below
    // demand exactly two calls.
    m_Script->ClearCalls();
  }  // the host closes with the driver page still open
  const std::vector<testing::FakeHalCall> calls = m_Script->Calls();
  // Fatal, because both entries are indexed next. The order matters too: the scanner is unlocked
  // while the connection still exists.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "UnlockScanner");
  EXPECT_EQ(hal::control_code(calls[1].code), hal::MRVHAL_CC_DISCONNECT);
}

// Set for the child that runs the sheet under a French system.
constexpr const char* kFrenchChild = "SHEET_HOST_FRENCH_CHILD";

// The system's language is read once per process: the sheet under a French
// system runs in a child started with a French locale.
TEST_F(SheetHostPages, UnderAFrenchSystemTheSheetSpeaksFrenchAndShowsEveryTab) {
  platform::SpawnOptions options;
  options.program = std::filesystem::read_symlink("/proc/self/exe");
  // The filter names the other fixture only, so the child does not run this test again and spawn
  // children without end. It must follow any renaming of that fixture.
  options.arguments = {options.program.string(), "--gtest_filter=SheetHostInFrench.*"};
  // The first variable lifts the skip in SheetHostInFrench. Skipped tests also end with exit code
  // 0, so without it this test would pass with nothing checked. LC_ALL outranks LANG and the other
  // LC_ variables.
  options.environment = {{kFrenchChild, "1"},
                         {"LANG", "fr_FR.UTF-8"},
                         {"LC_ALL", "fr_FR.UTF-8"},
                         {"LC_MESSAGES", std::nullopt},
                         {"LANGUAGE", std::nullopt}};
  platform::SpawnResult child = platform::Process::spawn(options);
  ASSERT_TRUE(child.process) << child.detail;
  ASSERT_EQ(child.process->wait(60000), platform::WaitResult::Signaled);
  EXPECT_EQ(child.process->exit_code(), 0u) << "the French sheet's failures are above";
}

class SheetHostInFrench : public SheetHostPages {
 protected:
  void SetUp() override {
    if (std::getenv(kFrenchChild) == nullptr) {
      // GTEST_SKIP returns from SetUp here, but GoogleTest still calls TearDown; m_Registration is
      // then null and its reset does nothing.
      GTEST_SKIP() << "run by SheetHostPages.UnderAFrenchSystemTheSheetSpeaksFrenchAndShowsEveryTab";
    }
    SheetHostPages::SetUp();
    AddDeviceKey("0000", platform::utf16_to_utf8(kHalClsid).value(), "Kestrelon Duneskipper 9X", "DUNE9X");
  }
};

TEST_F(SheetHostInFrench, ButtonsAndEveryTabShowInFrench) {
  // Fatal, so that a child without its French locale fails here and not on each text below.
  ASSERT_EQ(QLocale::system().language(), QLocale::French);
  testing::SheetHost host(QStringLiteral(PLUGIN_FILE));
  QString error;
  ASSERT_TRUE(host.Load(&error)) << error.toStdString();
  // Qt's own catalogue gives the sheet's buttons; without it they stay English.
  EXPECT_TRUE(host.QtCatalogueLoaded());
  const std::pair<int, const char*> buttons[] = {{1, "OK"}, {2, "Annuler"}, {0x3021, "Appliquer"}, {9, "Aide"}};
  for (const auto& [id, text] : buttons) {
    ASSERT_NE(host.Button(id), nullptr) << id;
    EXPECT_EQ(host.Button(id)->text().toStdString(), text) << id;
  }
  host.show();
  // Tab rectangles and visibility are read below, and these mean something only once the window is
  // really shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  // The order of adding is the order of the tabs, and names below is indexed by tab: kDriverPage
  // comes second, so tab 1 must read "Paramètres du pilote".
  for (int pageId : {kDevicePage, kDriverPage, kAppsPage}) {
    testing::AnswerModals([&] { EXPECT_TRUE(host.AddPage(pageId, m_Inproc, kHalClsid)) << pageId; });
  }
  const QTabBar* bar = host.TabControl()->tabBar();
  const char* const names[] = {"Paramètres du périphérique", "Paramètres du pilote", "Paramètres de l'application"};
  ASSERT_EQ(bar->count(), 3);
  for (int tab = 0; tab < bar->count(); ++tab) {
    SCOPED_TRACE(tab);
    EXPECT_EQ(bar->tabText(tab).toStdString(), names[tab]);
    // Whole, inside the bar, which lies inside the tab control.
    EXPECT_TRUE(bar->rect().contains(bar->tabRect(tab)));
    // A widget's geometry is in its parent's coordinates, here the tab control's, while tabRect
    // above is in the bar's own.
    EXPECT_TRUE(host.TabControl()->rect().contains(bar->geometry()));
  }
  // Qt keeps these arrows as hidden children even when the tabs fit, so their visibility is
  // tested, not their absence.
  for (const QToolButton* arrow : bar->findChildren<QToolButton*>()) EXPECT_FALSE(arrow->isVisible());
  for (int tab = 0; tab < bar->count(); ++tab) {
    // ClippedTexts passes over hidden widgets, so each page has to be the current one to be
    // measured.
    host.TabControl()->setCurrentIndex(tab);
    for (const std::string& clipped : testing::ClippedTexts(&host)) ADD_FAILURE() << tab << ": " << clipped;
  }
}

}  // namespace
}  // namespace settings_ui
