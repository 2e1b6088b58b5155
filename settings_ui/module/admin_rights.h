// Who the user is to the settings pages: an administrator, a member of the
// administrators whose session runs without those rights, or neither.
//
// The machine setting "UserRights\<user name>" says it: "admin", "filtered"
// or "user". Without it root is an administrator and everyone else a user.
// These tests only shape the pages; what protects the files is their
// ownership and mode on the host.
#pragma once

#include <string>

namespace settings_ui {

enum class UserRights { kUser, kFilteredAdmin, kAdmin };

inline constexpr const char* kUserRightsSettingPrefix = "UserRights\\";

// The rights of the user this process runs as.
UserRights CurrentUserRights();

// Records a user's rights on this machine (tests and the machine tool).
void SetUserRights(const std::string& userName, UserRights rights);

}  // namespace settings_ui
