// The Qt dialog in a real X server: the page's caption and size, a followed
// link as the page's result, a closed dialog as none, and the window found
// and raised from the raising thread.
#include <QApplication>
#include <QDialog>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "install/custom_actions/picture/installation_pages.h"
#include "install/custom_actions/picture/qt_html_dialog.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

const char sysutil::kTraceLogFileName[] = "CustomActions.log";

namespace picture {
namespace {

constexpr const char* kPage = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\InstallRef.htm";

class QtDialog : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    const std::filesystem::path host = platform::map_windows_path(kPage).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "<html><head><meta content=\"text/html; charset=windows-1252\">"
                           "<title>Duneskipper 9X \xE9tape 1</title></head>"
                           "<body><p>Connect the scanner.</p><a href=\"Page2.htm\">Next</a></body></html>";
  }
  // Runs `body` on the open dialog once it is there.
  static void WhenOpen(std::function<void(QDialog&)> body) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, body] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      body(*dialog);
    });
    timer->start(10);
  }
};

TEST_F(QtDialog, AFollowedLinkIsThePagesResult) {
  QtHtmlDialogHost host;
  WhenOpen([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Duneskipper 9X \xC3\xA9tape 1");
    EXPECT_EQ(dialog.size(), QSize(750, 550));
    auto* page = dialog.findChild<QTextBrowser*>("InstallationPage");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->toPlainText().contains("Connect the scanner."));
    emit page->anchorClicked(QUrl("Page2.htm"));
  });
  EXPECT_EQ(host.ShowModal(kPage, DialogOptions()), std::optional<std::string>("Page2.htm"));
}

TEST_F(QtDialog, ADialogClosedByTheUserHasNoResult) {
  QtHtmlDialogHost host;
  WhenOpen([](QDialog& dialog) { dialog.reject(); });
  EXPECT_EQ(host.ShowModal(kPage, DialogOptions()), std::nullopt);
}

TEST_F(QtDialog, TheRaisingThreadFindsTheDialogByItsCaptionAndPutsItOnTop) {
  QtHtmlDialogHost host;
  WhenOpen([](QDialog& dialog) {
    // Raised through a queued call: wait for it in the dialog's own loop.
    // The open dialog stays shown once it is on top.
    auto* timer = new QTimer(&dialog);
    QObject::connect(timer, &QTimer::timeout, [&dialog] {
      const QWindow* window = dialog.windowHandle();
      if (window == nullptr || !window->flags().testFlag(Qt::WindowStaysOnTopHint)) return;
      EXPECT_TRUE(dialog.isVisible());
      dialog.reject();
    });
    timer->start(10);
  });
  const RaiseTiming quick{5, 1, 1000, 4};
  EXPECT_EQ(ShowInstallationPicture(kPage, host, host, quick), std::nullopt);
  EXPECT_EQ(host.FindTopLevel("Duneskipper 9X \xC3\xA9tape 1"), std::nullopt);  // closed again
}

TEST(QtDialogOptions, SizesComeFromTheOptionsText) {
  EXPECT_EQ(DialogSizeFromOptions(DialogOptions()), std::make_pair(550, 750));
  EXPECT_EQ(DialogSizeFromOptions("dialogWidth: 300px; dialogHeight: 200px;"), std::make_pair(200, 300));
  EXPECT_EQ(DialogSizeFromOptions("garbage"), std::make_pair(550, 750));
}

}  // namespace
}  // namespace picture

namespace picture {
namespace {

TEST(QtDialogDisplay, OnlyADisplayThatIsThereCounts) {
  struct Case {
    const char* display;
    const char* platform;
    bool available;
  };
  const Case cases[] = {
      {":987654", "", false},  // no such X server: Qt would end the process
      {"", "", false},
      {"", "offscreen", true},
  };
  for (const Case& c : cases) {
    ::setenv("DISPLAY", c.display, 1);
    ::setenv("QT_QPA_PLATFORM", c.platform, 1);
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(QtHtmlDialogHost::DisplayAvailable(), c.available) << c.display << " " << c.platform;
  }
}

}  // namespace
}  // namespace picture
