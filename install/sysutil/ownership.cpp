// Ownership of files and folders through the machine's security records.
#include "install/sysutil/ownership.h"

#include <string>

#include "install/sysutil/trace_log.h"
#include "platform/security/file_security.h"

namespace sysutil {

namespace {

// Switches token privileges and uses one of them to hand a file or folder to Administrators and
// then widen its access list. The privilege is held only around the owner change. The list is
// changed after that, because an owner may rewrite an object's access list even where the old list
// gave no such right.
constexpr const char* kTakeOwnershipPrivilege = "SeTakeOwnershipPrivilege";
// Generic read (0x80000000) and generic execute (0x20000000) combined.
constexpr std::uint32_t kGenericReadExecute = 0xA0000000;
constexpr std::uint32_t kGenericAll = 0x10000000;

}  // namespace

bool SetPrivilege(std::string_view privilege_name, bool enable) {
  return platform::adjust_privilege(privilege_name, enable) == platform::kErrorSuccess;
}

bool TakeOwnership(std::string_view path) {
  const std::string text(path);
  WriteCoInstallerLog("TakeOwnership %s", text.c_str());
  if (!SetPrivilege(kTakeOwnershipPrivilege, true)) {
    WriteCoInstallerLog("You must be logged on as Administrator.\n");
    return false;
  }
  const platform::Win32Error owner_error = platform::set_file_owner(path, platform::kSidAdministrators);
  // The privilege is given back whether or not the owner could be set.
  const bool disabled = SetPrivilege(kTakeOwnershipPrivilege, false);
  // Tested before the privilege result, so when both steps failed the owner error is the one
  // logged.
  if (owner_error != platform::kErrorSuccess) {
    WriteCoInstallerLog("Could not set owner. Error: %u\n", owner_error);
    return false;
  }
  // The owner has already changed by now and isn't put back, so false from here on doesn't mean
  // the path is untouched.
  if (!disabled) {
    WriteCoInstallerLog("Failed SetPrivilege call unexpectedly.\n");
    return false;
  }
  platform::FileSecurity security;
  const platform::Win32Error read_error = platform::get_file_security(path, security);
  if (read_error != platform::kErrorSuccess) {
    WriteCoInstallerLog("GetNamedSecurityInfo call failed: %u\n", read_error);
  } else {
    WriteCoInstallerLog("Successfully GetNamedSecurityInfo\n");
  }
  WriteCoInstallerLog("SetEntriesInAcl START\n");
  // The two grants are merged with the entries read above, so the list written back carries both.
  const std::vector<platform::AccessEntry> dacl = platform::merge_access_entries(
      security.dacl.value_or(std::vector<platform::AccessEntry>{}),
      {{platform::kSidEveryone, kGenericReadExecute}, {platform::kSidAdministrators, kGenericAll}});
  WriteCoInstallerLog("SetNamedSecurityInfo START\n");
  const platform::Win32Error set_error = platform::set_file_dacl(path, dacl);
  WriteCoInstallerLog("SetNamedSecurityInfo END: %u\n", set_error);
  if (set_error != platform::kErrorSuccess) return false;
  WriteCoInstallerLog("Successfully changed DACL\n");
  return true;
}

}  // namespace sysutil
