// The modal HTML dialog an installation page is shown in, and the window
// manager that finds it by title and keeps it on top. The installation
// picture sees only these two interfaces: a Qt dialog for people, a log of
// the pages without a display, a recording fake in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace picture {

// "dialogHeight: 550px; dialogWidth: 750px; help: no; scroll: no; status: no;"
std::string DialogOptions(int heightPx = 550, int widthPx = 750);

class HtmlDialogHost {
 public:
  virtual ~HtmlDialogHost() = default;
  // Shows the page (a Windows path) modally and returns the string the page
  // handed back when it closed; nullopt when it closed without one or could
  // not be shown at all.
  virtual std::optional<std::string> ShowModal(const std::string& pagePath, const std::string& options) = 0;
};

using WindowHandle = std::uintptr_t;

// Called from the raising thread while the dialog runs on the caller's.
class WindowManager {
 public:
  virtual ~WindowManager() = default;
  // A top-level window of any class whose caption is `title`.
  virtual std::optional<WindowHandle> FindTopLevel(const std::string& title) = 0;
  virtual void MakeTopmost(WindowHandle window) = 0;
};

}  // namespace picture
