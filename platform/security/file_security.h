// Security records of the machine: the privileges this process's token may
// enable, and the owner and access list of files and folders, kept in the
// machine database so every process and every test sees the same records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"

namespace platform {

class MachineDb;

inline constexpr Win32Error kErrorNotAllAssigned = 1300;
inline constexpr Win32Error kErrorNoSuchPrivilege = 1313;

inline constexpr const char* kSidEveryone = "S-1-1-0";
inline constexpr const char* kSidAdministrators = "S-1-5-32-544";

// Enables or disables a privilege of this process's token (the privilege's
// lookup and AdjustTokenPrivileges in one): ERROR_NO_SUCH_PRIVILEGE for a
// name the system does not know, ERROR_NOT_ALL_ASSIGNED when the token does
// not hold it (the machine says so), else success.
Win32Error adjust_privilege(std::string_view name, bool enable);
// Whether tokens on the machine hold `name`; every known one until set.
void set_privilege_held(MachineDb& db, std::string_view name, bool held);

struct AccessEntry {
  std::string sid;
  std::uint32_t mask = 0;
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

struct FileSecurity {
  std::string owner;                              // the creator's SID until set
  std::optional<std::vector<AccessEntry>> dacl;   // none until one is set
};

// ERROR_FILE_NOT_FOUND for a path that does not exist; mapping errors as
// map_windows_path gives them.
Win32Error get_file_security(std::string_view windows_path, FileSecurity& security);
Win32Error set_file_owner(std::string_view windows_path, std::string_view sid);
Win32Error set_file_dacl(std::string_view windows_path, const std::vector<AccessEntry>& dacl);

// Writes the whole record: the owner, and the access list or none.
Win32Error set_file_security(std::string_view windows_path, const FileSecurity& security);
// Puts a kept record back: written only where the file's record now says
// otherwise; one that says what a file without a record reads (this
// process's user as owner, no access list) leaves the file without one.
Win32Error restore_file_security(std::string_view windows_path, const FileSecurity& security);

// The record goes with its file or folder (and what lay below it): a
// deleted one's record is dropped, a moved one's follows it. Host paths;
// the file operations call these once the entry is gone or moved.
void forget_file_security(const std::filesystem::path& host);
void move_file_security(const std::filesystem::path& from_host, const std::filesystem::path& to_host);

// SetEntriesInAcl with SET_ACCESS: each entry replaces the trustee's old one.
std::vector<AccessEntry> merge_access_entries(const std::vector<AccessEntry>& old_dacl,
                                              const std::vector<AccessEntry>& entries);

}  // namespace platform
