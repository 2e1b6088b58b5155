// What the upgrade actions need of the running installation: its properties,
// its Binary rows, its Cancel button and the temporary install folder. The
// custom-action entry points give the real session; tests a recording one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/win_error.h"

namespace upgrade {

class InstallerData {
 public:
  virtual ~InstallerData() = default;
  // MsiGetProperty: the property's text, or the error of reading it.
  virtual platform::Win32Error GetProperty(std::string_view name, std::string& value) = 0;
  // Writes the Binary row `key` to `windowsPath`; 0 or a Win32 error.
  virtual platform::Win32Error ExtractBinary(std::string_view key, std::string_view windowsPath) = 0;
  virtual void DisableCancelButton() = 0;
  // The temporary install folder; nullopt when it can't be found.
  virtual std::optional<std::string> TempInstallFolder() = 0;
};

}  // namespace upgrade
