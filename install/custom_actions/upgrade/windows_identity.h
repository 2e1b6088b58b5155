// Who runs the installation and on which Windows: what decides how the
// profile backup tool is started.
#pragma once

#include <string_view>

namespace upgrade {

// Whether the caller's token holds the Administrators group, from the
// machine's record of the user's rights ("UserRights\<user>": "admin",
// "filtered" for an administrator without raised rights, "user"; without a
// record root is an administrator). A check that cannot be made answers
// false: nothing is started as if raised on a guess.
bool IsUserAdministrator();

// HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System" EnableLUA,
// read and not 0.
bool IsEnableLUA();

// Windows 6.1 or later (7, 8, 10 ...).
bool IsLaterNT6Windows();
// Windows 5.1 or 5.2 (XP, Server 2003).
bool IsLaterNT5Windows();

// The shell verb the backup tool is started with: "open" for an
// administrator on 5.1/5.2, "runasuser" for a user on 6.1 or later without
// user account control, else "runas".
std::string_view ChooseElevationVerb(bool administrator, bool laterNT5, bool laterNT6, bool enableLUA);

}  // namespace upgrade
