// The driver actions: the installer tool run for each model of the
// CustomActionData list, the DRVCFG value, profiles kept or removed on
// uninstall, the reboot need passed on, and the rollback wrappers.
#pragma once

#include <cstdint>

#include "install/custom_actions/driver/action_toolbox.h"
#include "platform/installer/msi_handle.h"

namespace driver_actions {

inline constexpr std::uint32_t kErrorBadEnvironment = 10;
// CustomActionData buffers, in characters.
inline constexpr std::uint32_t kCustomActionDataChars = 1024;

struct ToolWaits {
  std::uint32_t installMs = 900000;
  std::uint32_t uninstallMs = 300000;
};

std::uint32_t InstallDriverAction(platform::MsiHandle session, ActionToolbox& toolbox, const ToolWaits& waits = {});
std::uint32_t UninstallDriverAction(platform::MsiHandle session, ActionToolbox& toolbox, const ToolWaits& waits = {});
std::uint32_t CheckRebootAction(platform::MsiHandle session, ActionToolbox& toolbox);

// Rollback wrappers: they log around the inner action and always return 0.
std::uint32_t InstallDriverRollback(platform::MsiHandle session, ActionToolbox& toolbox, const ToolWaits& waits = {});
// `signalHardwareChange` runs after a successful reinstall.
std::uint32_t UninstallDriverRollback(const char* name, platform::MsiHandle session, ActionToolbox& toolbox,
                                      std::uint32_t (*signalHardwareChange)(platform::MsiHandle),
                                      const ToolWaits& waits = {});

}  // namespace driver_actions
