// The upgrade actions' view of the running installation, over its session
// handle.
#pragma once

#include <string>
#include <string_view>

#include "install/custom_actions/upgrade/installer_data.h"
#include "platform/installer/msi_handle.h"

namespace custom_actions_entry {

class MsiInstallerData : public upgrade::InstallerData {
 public:
  explicit MsiInstallerData(platform::MsiHandle session) : session_(session) {}
  platform::Win32Error GetProperty(std::string_view name, std::string& value) override;
  platform::Win32Error ExtractBinary(std::string_view key, std::string_view windowsPath) override;
  void DisableCancelButton() override;
  std::optional<std::string> TempInstallFolder() override;

 private:
  platform::MsiHandle session_;
};

}  // namespace custom_actions_entry
