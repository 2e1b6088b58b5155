// What the driver actions need of the custom-action toolbox: the temporary
// install folder, the model INF, the state files and the Cancel button. The
// entry points give the real toolbox; tests a scripted one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace driver_actions {

class ActionToolbox {
 public:
  virtual ~ActionToolbox() = default;
  // <CommonAppData>\MRVDrvInstall; nullopt when it can't be found.
  virtual std::optional<std::string> TempInstallFolder() = 0;
  // <program base folder>Kestrelon\<model>\Drivers\<model>.inf.
  virtual std::string ModelInfPath(std::string_view model) = 0;
  // DRVCFG.WO: the model and a value of 0 to 15; nullopt otherwise.
  virtual std::optional<std::pair<std::string, std::uint32_t>> ReadWIAOnlyProperty() = 0;
  // KEEPPROFILES.KP's number, 0 when there is none.
  virtual std::uint32_t ReadKeepProfiles() = 0;
  // The reboot marker written (true) or deleted (false).
  virtual void SaveRebootRequired(bool required) = 0;
  // The marker said "1"; it is consumed.
  virtual bool ReadRebootRequired() = 0;
  virtual void DisableCancelButton() = 0;
};

}  // namespace driver_actions
