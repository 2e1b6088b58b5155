// A modal Qt dialog per installation page.
#include "install/custom_actions/picture/qt_html_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <charconv>
#include <string_view>

#include "install/custom_actions/picture/page_title.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/path_mapping.h"

namespace picture {

namespace {

// QApplication keeps references to these for its whole life.
int g_argc = 1;
char g_programName[] = "MRVActions";
char* g_argv[] = {g_programName, nullptr};

// "<name>: <digits>px" anywhere in the options; `fallback` otherwise.
int OptionPixels(std::string_view options, std::string_view name, int fallback) {
  const std::size_t at = options.find(name);
  if (at == std::string_view::npos) return fallback;
  std::string_view rest = options.substr(at + name.size());
  if (rest.empty() || rest.front() != ':') return fallback;
  rest.remove_prefix(1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || value <= 0 || value > 10000) return fallback;
  return std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end)).starts_with("px") ? value
                                                                                                          : fallback;
}

}  // namespace

std::pair<int, int> DialogSizeFromOptions(const std::string& options) {
  return {OptionPixels(options, "dialogHeight", 550), OptionPixels(options, "dialogWidth", 750)};
}

bool QtHtmlDialogHost::DisplayAvailable() {
  if (QApplication::instance() != nullptr) return true;
  // Qt ends the whole process when it cannot reach a display, so only a
  // display that is there counts.
  const auto value = [](const char* name) -> std::string {
    const char* text = std::getenv(name);
    return text != nullptr ? text : "";
  };
  const std::string platform = value("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") return true;
  const std::string wayland = value("WAYLAND_DISPLAY");
  if (!wayland.empty() && !value("XDG_RUNTIME_DIR").empty()) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(value("XDG_RUNTIME_DIR")) / wayland, error)) return true;
  }
  const std::string display = value("DISPLAY");
  if (display.size() > 1 && display.front() == ':') {
    const std::string number = display.substr(1, display.find('.') - 1);
    std::error_code error;
    return std::filesystem::exists("/tmp/.X11-unix/X" + number, error);
  }
  return false;
}

QtHtmlDialogHost::QtHtmlDialogHost() {
  if (QApplication::instance() == nullptr) ownApplication_ = std::make_unique<QApplication>(g_argc, g_argv);
}

QtHtmlDialogHost::~QtHtmlDialogHost() = default;

std::optional<std::string> QtHtmlDialogHost::ShowModal(const std::string& pagePath, const std::string& options) {
  const platform::MappedPath host = platform::map_windows_path(pagePath);
  if (!host) return std::nullopt;
  std::ifstream in(host.host(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxPageBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const std::string text = DecodePageText(bytes, GetPageCodePage(bytes));

  QDialog dialog;
  dialog.setObjectName("InstallationPicture");
  const std::string title = PageTitleOfText(bytes);
  dialog.setWindowTitle(QString::fromStdString(title));
  const auto [height, width] = DialogSizeFromOptions(options);
  dialog.setFixedSize(width, height);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* browser = new QTextBrowser(&dialog);
  browser->setObjectName("InstallationPage");
  browser->setOpenLinks(false);
  browser->setSearchPaths({QString::fromStdString(host.host().parent_path().string())});
  browser->setHtml(QString::fromStdString(text));
  layout->addWidget(browser);

  std::optional<std::string> result;
  QObject::connect(browser, &QTextBrowser::anchorClicked, &dialog, [&](const QUrl& link) {
    result = link.toString().toStdString();
    dialog.accept();
  });
  {
    std::lock_guard lock(mutex_);
    shown_[&dialog] = title;
  }
  // Once the dialog is up, for those who read the log after a display went away.
  QTimer::singleShot(0, &dialog,
                     [&pagePath] { sysutil::WriteTraceLog("Installation page shown: '%s'", pagePath.c_str()); });
  dialog.exec();
  {
    std::lock_guard lock(mutex_);
    shown_.erase(&dialog);
  }
  return result;
}

std::optional<WindowHandle> QtHtmlDialogHost::FindTopLevel(const std::string& title) {
  std::lock_guard lock(mutex_);
  for (const auto& [dialog, caption] : shown_) {
    if (caption == title) return reinterpret_cast<WindowHandle>(dialog);
  }
  return std::nullopt;
}

void QtHtmlDialogHost::MakeTopmost(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto* dialog = reinterpret_cast<QDialog*>(window);
  // Only a dialog still open; the queued call dies with it if it closes first.
  if (shown_.count(dialog) == 0) return;
  QMetaObject::invokeMethod(
      dialog,
      [dialog] {
        // Not the widget's window flags: changing those re-creates the open
        // window, which hides the dialog and ends its exec(). The native
        // window takes the hint while it stays shown.
        if (QWindow* window = dialog->windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, true);
        dialog->raise();
        dialog->activateWindow();
      },
      Qt::QueuedConnection);
}

}  // namespace picture
