// The installation pages in a Qt dialog for people: the page's HTML in a
// text browser, the page's title as the window's caption, and a link the
// user follows as the page's result (the next page's name).
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "install/custom_actions/picture/html_dialog.h"

class QApplication;
class QDialog;

namespace picture {

class QtHtmlDialogHost : public HtmlDialogHost, public WindowManager {
 public:
  // Uses the process's QApplication, or makes one for its own lifetime.
  QtHtmlDialogHost();
  ~QtHtmlDialogHost() override;

  std::optional<std::string> ShowModal(const std::string& pagePath, const std::string& options) override;
  // Safe from any thread: dialogs are looked up in a list the GUI thread
  // keeps, and raised by a call queued to that thread.
  std::optional<WindowHandle> FindTopLevel(const std::string& title) override;
  void MakeTopmost(WindowHandle window) override;

  // Whether Qt can show windows here: an application already running, an
  // X or Wayland display whose socket is there, or the offscreen platform.
  static bool DisplayAvailable();

 private:
  std::unique_ptr<QApplication> ownApplication_;
  std::mutex mutex_;
  std::map<QDialog*, std::string> shown_;  // open dialogs and their captions
};

// (height, width) in pixels from "dialogHeight: 550px; dialogWidth: 750px; ...".
std::pair<int, int> DialogSizeFromOptions(const std::string& options);

}  // namespace picture
