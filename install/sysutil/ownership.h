// Token privileges and taking ownership of a file or folder.
#pragma once

#include <string_view>

namespace sysutil {

// Enables or disables a privilege of this process's token; false when the
// name is unknown or the token does not hold it.
bool SetPrivilege(std::string_view privilege_name, bool enable);

// Makes Administrators the owner of `path` and grants Everyone generic read
// and execute and Administrators generic all in its access list.
bool TakeOwnership(std::string_view path);

}  // namespace sysutil
