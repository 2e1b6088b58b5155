// The security identifier of the user this process runs as. HKCU is
// HKU\<this SID>.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The environment variable that names the SID of the process's user; it is
// inherited by child processes (a service host sets "S-1-5-18" for
// LocalSystem).
inline constexpr const char* kUserSidEnvironmentVariable = "DUNE9X_USER_SID";

// DUNE9X_USER_SID when it holds a well-formed SID, else
// "S-1-5-21-1001-1002-1003-<1000 + real uid>": the same for every process of
// one Linux user, so all of them share one HKCU.
std::string current_user_sid();

// "S-1-<authority>(-<sub authority>)*" with decimal numbers only.
bool is_well_formed_sid(std::string_view sid);

}  // namespace platform
