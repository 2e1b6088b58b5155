// The user's rights from the machine's settings.
#include "settings_ui/module/admin_rights.h"

#include <unistd.h>

#include "platform/files/known_folders.h"
#include "platform/machine/machine_db.h"
#include "platform/process/machine_settings.h"

namespace settings_ui {

namespace {

// Maps a text setting, keyed by user name, to a UserRights value and back, with these constants
// shared by both directions. Reading swallows standard exceptions and falls back to the effective
// user id, while writing lets them reach the caller.
constexpr const char* kAdminText = "admin";
constexpr const char* kFilteredText = "filtered";
constexpr const char* kUserText = "user";

}  // namespace

UserRights CurrentUserRights() {
  std::optional<std::string> text;
  try {
    platform::MachineDb db(platform::MachineRoot::current());
    text = platform::read_machine_setting(db, kUserRightsSettingPrefix + platform::current_user_name());
  } catch (const std::exception&) {
    // No machine database: fall back to the host's own rule.
  }
  // An empty optional equals no text, so a missing setting falls through to the geteuid test.
  if (text == kAdminText) return UserRights::kAdmin;
  if (text == kFilteredText) return UserRights::kFilteredAdmin;
  // Any other stored text means a plain user, even for root: "Admin" ends here because the
  // comparison is case-sensitive.
  if (text) return UserRights::kUser;
  return ::geteuid() == 0 ? UserRights::kAdmin : UserRights::kUser;
}

void SetUserRights(const std::string& userName, UserRights rights) {
  platform::MachineDb db(platform::MachineRoot::current());
  const char* text = rights == UserRights::kAdmin ? kAdminText
                     : rights == UserRights::kFilteredAdmin ? kFilteredText
                                                            : kUserText;
  platform::write_machine_setting(db, kUserRightsSettingPrefix + userName, text);
}

}  // namespace settings_ui
