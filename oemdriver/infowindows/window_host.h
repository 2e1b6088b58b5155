// Where the information windows appear. The library carries no toolkit: the
// default host writes them as text to standard error and closes the list
// window at once; a program may set a host of its own.
#pragma once

#include <memory>
#include <string>

#include "oemdriver/infowindows/list_window.h"

namespace oem {

inline constexpr int kMessageBoxOk = 1;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A message box with an OK button; returns the button pressed.
  virtual int ShowMessageBox(void* owner, const std::string& caption, const std::string& text) = 0;
  // Shows the window and returns when it has been closed.
  virtual void RunListWindow(ListWindow& window) = 0;
};

class TerminalWindowHost : public WindowHost {
 public:
  int ShowMessageBox(void* owner, const std::string& caption, const std::string& text) override;
  void RunListWindow(ListWindow& window) override;
};

// The host the windows use; the terminal one unless replaced. Setting none
// goes back to the terminal.
std::shared_ptr<WindowHost> CurrentWindowHost();
void SetWindowHost(std::shared_ptr<WindowHost> host);

}  // namespace oem
