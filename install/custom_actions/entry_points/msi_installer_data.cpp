// Properties, Binary rows and the Cancel button through the installer's
// functions.
#include "install/custom_actions/entry_points/msi_installer_data.h"

#include "install/custom_actions/toolbox/binary_extraction.h"
#include "install/custom_actions/toolbox/cancel_button.h"
#include "install/custom_actions/toolbox/install_folders.h"
#include "install/custom_actions/toolbox/state_files.h"

namespace custom_actions_entry {

namespace {

// Lets the upgrade actions reach the installation through the InstallerData interface, forwarding
// each call to the toolbox with the stored session handle. The one choice made here is how many
// characters a property read may take, which depends on the property's name.
constexpr std::uint32_t kShortPropertyChars = 256;
constexpr std::uint32_t kListPropertyChars = 1024;
constexpr std::uint32_t kRestoreDataChars = 1022;

std::uint32_t CapacityOf(std::string_view name) {
  // Names are matched exactly: UPGR_SHORT_NAME gets 1024, and a name not listed here, such as
  // REMOVE, gets 256.
  if (name == "CustomActionData") return kRestoreDataChars;
  if (name == "UPGR_SHORT_NAME") return kListPropertyChars;
  return kShortPropertyChars;
}

}  // namespace

platform::Win32Error MsiInstallerData::GetProperty(std::string_view name, std::string& value) {
  // The view is copied into a string because it need not end in a null, which c_str() guarantees.
  return custom_actions::GetProperty(session_, std::string(name).c_str(), CapacityOf(name), value);
}

platform::Win32Error MsiInstallerData::ExtractBinary(std::string_view key, std::string_view windowsPath) {
  return custom_actions::ExtractBinaryToFile(session_, "Binary", "Name", key, std::string(windowsPath));
}

void MsiInstallerData::DisableCancelButton() { custom_actions::DisableCancelButton(session_); }

std::optional<std::string> MsiInstallerData::TempInstallFolder() { return custom_actions::GetTempInstallFolder(); }

}  // namespace custom_actions_entry
