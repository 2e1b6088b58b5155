// The installation pages without a display: each page shown is written to
// the custom actions' log, and the sequence ends there, as no one can answer.
#pragma once

#include "install/custom_actions/picture/html_dialog.h"

namespace picture {

class LoggedPagesHost : public HtmlDialogHost, public WindowManager {
 public:
  std::optional<std::string> ShowModal(const std::string& pagePath, const std::string& options) override;
  std::optional<WindowHandle> FindTopLevel(const std::string&) override { return std::nullopt; }
  void MakeTopmost(WindowHandle) override {}
};

}  // namespace picture
