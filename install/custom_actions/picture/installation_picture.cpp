// The pages on a display in a process of their own, or in the log.
#include "install/custom_actions/picture/installation_picture.h"

#include <QApplication>
#include <QString>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "install/custom_actions/picture/logged_pages.h"
#include "install/custom_actions/picture/own_process.h"
#include "install/custom_actions/picture/qt_html_dialog.h"
#include "install/sysutil/trace_log.h"

namespace picture {

namespace {

// Qt ends its process with exit() when its X connection breaks; here that
// process is a copy of the installer's, whose exit handlers are not ours to
// run, so it ends at once with the code that says what happened.
void PictureProcessMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
    sysutil::WriteTraceLog("Installation picture: the display went away: %s", message.toUtf8().constData());
    ::_exit(kDisplayLostExitCode);
  }
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

void ShowOnDisplay(std::string_view infPath, const RaiseTiming& timing) {
  QtHtmlDialogHost host;
  ShowInstallationPages(infPath, host, host, timing);
}

}  // namespace

void ShowInstallationPagesToUser(std::string_view infPath, const RaiseTiming& timing) {
  if (!QtHtmlDialogHost::DisplayAvailable()) {
    LoggedPagesHost host;
    ShowInstallationPages(infPath, host, host, timing);
    return;
  }
  // A program that runs Qt already shows the pages itself: its own display
  // connection cannot be shared with a copy of it.
  if (QApplication::instance() != nullptr) {
    ShowOnDisplay(infPath, timing);
    return;
  }
  const std::string inf(infPath);
  const OwnProcessEnd end = RunInOwnProcess([&] {
    qInstallMessageHandler(PictureProcessMessages);
    ShowOnDisplay(inf, timing);
  });
  if (end.exited && end.code == 0) return;
  if (end.exited && end.code == kDisplayLostExitCode) {
    sysutil::WriteTraceLog("Installation picture ended: the display went away");
  } else {
    sysutil::WriteTraceLog("Installation picture ended early (%s); the installation goes on", end.Describe().c_str());
  }
}

}  // namespace picture
