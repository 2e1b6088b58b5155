// Rights and Windows version from the machine's records, never the host's.
#include "install/custom_actions/upgrade/windows_identity.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "platform/files/known_folders.h"
#include "platform/machine/machine_db.h"
#include "platform/process/machine_settings.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "settings_ui/module/admin_rights.h"

namespace upgrade {

// Reads from the machine's records whether the user has raised rights and which Windows runs, and
// turns such answers into the verb that starts the backup tool. A stored rights value decides
// alone; the effective user id counts only when none is stored, and a failed read answers false.
// ChooseElevationVerb reads nothing itself: its four flags correspond to the four checks before
// it.
bool IsUserAdministrator() {
  std::optional<std::string> rights;
  try {
    platform::MachineDb db(platform::MachineRoot::current());
    rights = platform::read_machine_setting(db, settings_ui::kUserRightsSettingPrefix + platform::current_user_name());
  } catch (const std::exception&) {
    return false;
  }
  // A filtered token carries the group for denying only.
  if (rights) return *rights == "admin";
  return ::geteuid() == 0;
}

bool IsEnableLUA() {
  // The last argument makes a missing value count as 0, so user account control then reads as off.
  return platform::read_dword_or(platform::RootKey::LocalMachine,
                                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "EnableLUA",
                                 0) != 0;
}

bool IsLaterNT6Windows() {
  try {
    const platform::OsVersion version = platform::os_version();
    // 6.0 answers false; 10.0 passes on its major number alone.
    return version.major > 6 || (version.major == 6 && version.minor >= 1);
  } catch (const std::exception&) {
    return false;
  }
}

bool IsLaterNT5Windows() {
  try {
    const platform::OsVersion version = platform::os_version();
    return version.major == 5 && version.minor >= 1;
  } catch (const std::exception&) {
    return false;
  }
}

// 6.0 satisfies neither version check, so there everyone gets "runas".
std::string_view ChooseElevationVerb(bool administrator, bool laterNT5, bool laterNT6, bool enableLUA) {
  if (administrator) return laterNT5 ? "open" : "runas";
  return laterNT6 && !enableLUA ? "runasuser" : "runas";
}

}  // namespace upgrade
