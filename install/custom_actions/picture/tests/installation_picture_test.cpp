// The installation picture as people meet it: the package's own pages in the
// Qt dialog under the offscreen platform (the dialog stays open once raised,
// every link leads to its page), and the picture in a process of its own:
// no display, a platform that cannot start, or a display that goes away
// while a page shows end the picture and return to the installation.
#include <QApplication>
#include <QDialog>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "install/custom_actions/picture/installation_picture.h"
#include "install/custom_actions/picture/qt_html_dialog.h"
#include "install/custom_actions/picture/tests/own_x_server.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

const char sysutil::kTraceLogFileName[] = "CustomActions.log";

namespace picture {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\";
constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
constexpr RaiseTiming kQuick{5, 1, 1000, 4};

fs::path Host(const std::string& windowsPath) { return platform::map_windows_path(windowsPath).value(); }

// The package's pages in the model folder, as the installation puts them.
void InstallPackagePages() {
  fs::create_directories(Host(kFolder));
  for (const fs::directory_entry& page : fs::directory_iterator(PACKAGE_PAGES_DIR)) {
    fs::copy_file(page.path(), Host(kFolder) / page.path().filename());
  }
}

std::string ReadLog() {
  std::ifstream in(Host("C:\\Log\\CustomActions.log"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The links of the page the browser shows, in order.
std::vector<std::string> Links(const QTextBrowser& browser) {
  std::vector<std::string> links;
  for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      const QString href = fragment.fragment().charFormat().anchorHref();
      if (!href.isEmpty()) links.push_back(href.toStdString());
    }
  }
  return links;
}

class OffscreenPicture : public platform::testing::MachineRootTest {
 protected:
  const testing::ScopedDisplayEnvironment offscreen_{std::nullopt, "offscreen"};
  void SetUp() override {
    fs::create_directories(Host("C:\\Log"));
    InstallPackagePages();
  }
  // Runs `body` on each newly opened dialog, in the dialog's own loop.
  static void OnEachDialog(std::function<void(QDialog&)> body) {
    auto* timer = new QTimer(QApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [body] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // A mark on the dialog itself: the next page's may take the same address.
      if (dialog == nullptr || !dialog->isVisible() || dialog->property("seenByTest").toBool()) return;
      dialog->setProperty("seenByTest", true);
      body(*dialog);
    });
    timer->start(5);
  }
  // Turns the dialog's loop `turns` times, then runs `then`; each turn is
  // one pass of the loop, not a time.
  static void AfterTurns(QDialog& dialog, int turns, std::function<void()> then) {
    if (turns == 0) {
      then();
      return;
    }
    QTimer::singleShot(0, &dialog, [&dialog, turns, then] { AfterTurns(dialog, turns - 1, then); });
  }
};

// Raising the open dialog above other windows leaves it open: it is still
// shown many loop turns later, and its link still leads to page 2.
TEST_F(OffscreenPicture, TheRaisedDialogStaysOpenAndItsLinkLeadsToPageTwo) {
  QtHtmlDialogHost host;
  bool stillOpen = false;
  OnEachDialog([&](QDialog& dialog) {
    auto* raisedCheck = new QTimer(&dialog);
    QObject::connect(raisedCheck, &QTimer::timeout, [&dialog, raisedCheck, &stillOpen] {
      if (dialog.windowHandle() == nullptr || !dialog.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)) {
        return;
      }
      raisedCheck->stop();
      AfterTurns(dialog, 200, [&dialog, &stillOpen] {
        stillOpen = dialog.isVisible();
        EXPECT_TRUE(stillOpen);
        auto* page = dialog.findChild<QTextBrowser*>("InstallationPage");
        ASSERT_NE(page, nullptr);
        emit page->anchorClicked(QUrl("Page2.htm"));
      });
    });
    raisedCheck->start(5);
  });
  EXPECT_EQ(ShowInstallationPicture(std::string(kFolder) + "InstallRef.htm", host, host, kQuick),
            std::optional<std::string>("Page2.htm"));
  EXPECT_TRUE(stillOpen);
}

// The package's pages one after another: each shown with its caption and
// links, each link followed, until the user closes the last one.
TEST_F(OffscreenPicture, ThePackagesPagesShowWithTheirLinks) {
  QtHtmlDialogHost host;
  std::vector<std::pair<std::string, std::vector<std::string>>> shown;  // caption, links
  OnEachDialog([&](QDialog& dialog) {
    auto* page = dialog.findChild<QTextBrowser*>("InstallationPage");
    ASSERT_NE(page, nullptr);
    shown.emplace_back(dialog.windowTitle().toStdString(), Links(*page));
    EXPECT_FALSE(page->toPlainText().isEmpty());
    // Forward through the pages, then back once, then the user closes it.
    if (shown.size() == 1) emit page->anchorClicked(QUrl("Page2.htm"));
    else if (shown.size() == 2) emit page->anchorClicked(QUrl("InstallRef.htm"));
    else dialog.reject();
  });
  ShowInstallationPages(kInf, host, host, kQuick);
  using Shown = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(shown, (Shown{{"Duneskipper 9X Installation", {"Page2.htm"}},
                          {"Duneskipper 9X Installation - Connecting", {"InstallRef.htm"}},
                          {"Duneskipper 9X Installation", {"Page2.htm"}}}));
}

class PictureProcess : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    fs::create_directories(Host("C:\\Log"));
    InstallPackagePages();
  }
};

TEST_F(PictureProcess, WithoutADisplayThePagesAreLoggedAndTheInstallationGoesOn) {
  const testing::ScopedDisplayEnvironment none(std::nullopt, std::nullopt);
  ShowInstallationPagesToUser(kInf, kQuick);
  EXPECT_NE(ReadLog().find("Installation page (no display): '" + std::string(kFolder) + "InstallRef.htm'"),
            std::string::npos)
      << ReadLog();
  EXPECT_EQ(QApplication::instance(), nullptr);  // Qt was never started here
}

TEST_F(PictureProcess, APlatformThatCannotStartEndsOnlyThePicture) {
  testing::OwnXServer server;
  ASSERT_FALSE(server.display().empty());
  const testing::ScopedDisplayEnvironment unavailable(server.display(), "no-such-platform");
  ShowInstallationPagesToUser(kInf, kQuick);
  EXPECT_NE(ReadLog().find("Installation picture ended early"), std::string::npos) << ReadLog();
}

TEST_F(PictureProcess, ADisplayLostWhileAPageShowsEndsOnlyThePicture) {
  testing::OwnXServer server;
  ASSERT_FALSE(server.display().empty());
  const testing::ScopedDisplayEnvironment xcb(server.display(), "xcb");
  const pid_t watcher = testing::KillWhenLogSays(server.pid(), Host("C:\\Log\\CustomActions.log"),
                                                 "Installation page shown:");
  ShowInstallationPagesToUser(kInf, kQuick);
  int status = 0;
  ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no page was shown";
  const std::string log = ReadLog();
  EXPECT_NE(log.find("Installation page shown: '" + std::string(kFolder) + "InstallRef.htm'"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Installation picture ended: the display went away"), std::string::npos) << log;
  EXPECT_EQ(QApplication::instance(), nullptr);
}

}  // namespace
}  // namespace picture
