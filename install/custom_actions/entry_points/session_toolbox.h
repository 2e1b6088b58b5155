// The toolbox the driver actions run on, over a real installer session.
#pragma once

#include "install/custom_actions/driver/action_toolbox.h"
#include "platform/installer/msi_handle.h"

namespace custom_actions {

// Gives the driver actions a toolbox for a real installer run. They call it through the base
// class, and the overrides forward to the functions that do the work.
class SessionToolbox : public driver_actions::ActionToolbox {
 public:
  explicit SessionToolbox(platform::MsiHandle session) : session_(session) {}

  std::optional<std::string> TempInstallFolder() override;
  std::string ModelInfPath(std::string_view model) override;
  std::optional<std::pair<std::string, std::uint32_t>> ReadWIAOnlyProperty() override;
  std::uint32_t ReadKeepProfiles() override;
  void SaveRebootRequired(bool required) override;
  bool ReadRebootRequired() override;
  void DisableCancelButton() override;

 private:
  // Borrowed from the caller: nothing here closes it, and only DisableCancelButton uses it.
  platform::MsiHandle session_;
};

}  // namespace custom_actions
