// The driver actions' toolbox over the session and the state files.
#include "install/custom_actions/entry_points/session_toolbox.h"

#include "install/custom_actions/toolbox/cancel_button.h"
#include "install/custom_actions/toolbox/install_folders.h"
#include "install/custom_actions/toolbox/state_files.h"

namespace custom_actions {

// Adapts the driver actions' toolbox interface to the plain functions of custom_actions: each
// override passes its call on and returns what comes back. Only the Cancel button needs the
// installer session; the other calls work without it.
std::optional<std::string> SessionToolbox::TempInstallFolder() { return GetTempInstallFolder(); }

std::string SessionToolbox::ModelInfPath(std::string_view model) { return GetModelInfPath(model); }

std::optional<std::pair<std::string, std::uint32_t>> SessionToolbox::ReadWIAOnlyProperty() {
  std::string model;
  std::uint32_t number = 0;
  // The qualified name reaches the free function; unqualified, this member would be found first. A
  // false return becomes nullopt, so the two output values are used only after a successful read.
  if (!custom_actions::ReadWIAOnlyProperty(model, number)) return std::nullopt;
  return std::make_pair(model, number);
}

std::uint32_t SessionToolbox::ReadKeepProfiles() { return custom_actions::ReadKeepProfiles(); }

void SessionToolbox::SaveRebootRequired(bool required) { custom_actions::SaveRebootRequired(required); }

bool SessionToolbox::ReadRebootRequired() { return custom_actions::ReadRebootRequired(); }

void SessionToolbox::DisableCancelButton() { custom_actions::DisableCancelButton(session_); }

}  // namespace custom_actions
