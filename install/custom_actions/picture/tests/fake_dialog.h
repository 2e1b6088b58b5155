// A recording HTML dialog and window manager: each page shown is recorded,
// answers with the result scripted for its file name, and its window is
// visible while it is "open"; the dialog stays open until its window was
// raised (or a generous deadline passes), so tests wait on events only.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "install/custom_actions/picture/html_dialog.h"
#include "platform/sync/kernel_objects.h"

namespace picture::testing {

class FakeDialog : public HtmlDialogHost, public WindowManager {
 public:
  // Results by page file name; a page without one closes without a result.
  std::map<std::string, std::optional<std::string>> script;
  // Whether a shown page waits until its window was raised.
  bool waitForRaise = false;

  std::vector<std::string> shown;    // page paths in order
  std::vector<std::string> options;  // the options each was shown with

  std::optional<std::string> ShowModal(const std::string& pagePath, const std::string& dialogOptions) override {
    const std::string name = pagePath.substr(pagePath.find_last_of('\\') + 1);
    {
      std::lock_guard lock(mutex_);
      shown.push_back(pagePath);
      options.push_back(dialogOptions);
      open_ = name;
      raised_.object.reset();
    }
    if (waitForRaise) raised_.object.wait(30000);
    std::lock_guard lock(mutex_);
    open_.reset();
    const auto it = script.find(name);
    return it == script.end() ? std::nullopt : it->second;
  }

  // The open page's window carries the caption `captions[file name]`.
  std::map<std::string, std::string> captions;

  std::optional<WindowHandle> FindTopLevel(const std::string& title) override {
    std::lock_guard lock(mutex_);
    ++searches;
    if (!open_) return std::nullopt;
    const auto it = captions.find(*open_);
    if (it == captions.end() || it->second != title) return std::nullopt;
    return kWindow;
  }
  void MakeTopmost(WindowHandle window) override {
    std::lock_guard lock(mutex_);
    topmost.push_back(window);
    raised_.object.set();
  }

  static constexpr WindowHandle kWindow = 0x4242;
  int searches = 0;
  std::vector<WindowHandle> topmost;

 private:
  std::mutex mutex_;
  std::optional<std::string> open_;
  platform::Created<platform::Event> raised_ = platform::Event::create(platform::EventReset::kManual, false);
};

}  // namespace picture::testing
