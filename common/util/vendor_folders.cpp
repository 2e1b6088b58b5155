// The maker's folders below the common application-data and common-files
// folders, and folder creation with access for the machine's users.
#include "common/util/vendor_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>

#include "common/util/windows_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"

namespace common {
namespace {

// Names the vendor's folders as Windows paths and creates them on the host.
// GetCommonAppDataVendorFolder builds a name and, on request, hands it to CreateDirectoryTree,
// which makes the missing levels from the top down and passes each new one to GrantUsersAccess.
// Each file system call first turns the Windows path into a host path, and a path without one
// counts as a failure.
constexpr std::size_t kMaxDrive = 2;
constexpr std::size_t kMaxFolder = 255;
constexpr std::size_t kMaxPath = 259;

std::string WithTrailingBackslash(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

bool IsDirectory(const std::string& windows_path) {
  const auto host = folders::HostPath(windows_path);
  struct stat st {};
  return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one folder; true when this call made it.
bool MakeFolder(const std::string& windows_path) {
  const auto host = folders::HostPath(windows_path);
  // The process umask can take bits off this mode; the chmod in GrantUsersAccess is not subject to
  // it.
  return host && ::mkdir(host->c_str(), platform::kHostDirectoryMode) == 0;
}

}  // namespace

bool GrantUsersAccess(const std::string& folder) {
  const auto host = folders::HostPath(folder);
  if (!host) return false;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  struct stat root_st {};
  try {
    // The group that owns the machine root's directory is the one that receives access.
    if (::stat(platform::MachineRoot::current().directory().c_str(), &root_st) != 0) return false;
  } catch (const std::exception&) {
    return false;
  }
  // A uid of -1 leaves the owner as it is, and a folder already in the right group skips the call.
  if (root_st.st_gid != st.st_gid && ::chown(host->c_str(), static_cast<uid_t>(-1), root_st.st_gid) != 0) return false;
  // Owner and group get everything; others keep what they had, never write.
  const mode_t mode = (st.st_mode & 07777 & ~static_cast<mode_t>(S_IWOTH)) | S_IRWXU | S_IRWXG;
  // For example, 0755 and 0777 both become 0775.
  return ::chmod(host->c_str(), mode) == 0;
}

bool CreateDirectoryTree(const std::string& path, bool grant) {
  // Drive part ("C:") and folder part, up to the last backslash.
  const std::size_t last = path.find_last_of('\\');
  if (last == std::string::npos) return false;
  const std::size_t drive_length = (path.size() >= 2 && path[1] == ':') ? 2 : 0;
  if (drive_length > kMaxDrive) return false;
  // "C:\Data\Sub\file.txt" gives the drive "C:" and the folder "\Data\Sub\"; the file name is
  // dropped.
  const std::string folder = path.substr(drive_length, last + 1 - drive_length);
  if (folder.size() > kMaxFolder || drive_length + folder.size() > kMaxPath) return false;
  const std::string drive = path.substr(0, drive_length);
  // Returning here keeps an existing folder's rights as they are, even with `grant` set.
  if (IsDirectory(drive + folder)) return true;

  // For "\Data\Sub\" the prefixes tried are "\Data", "\Data\Sub" and the whole string, so a parent
  // exists before its child is made.
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '\\') continue;
    const std::string partial = drive + folder.substr(0, i);
    // Only a folder made by this very call is granted; one that was there, or that another process
    // made first, keeps its rights.
    if (!IsDirectory(partial) && MakeFolder(partial) && grant) GrantUsersAccess(partial);
  }
  return IsDirectory(drive + folder);
}

bool GetCommonAppDataVendorFolder(const std::string& company, const std::string& subPath, std::string& out,
                                  bool create, bool grant) {
  const std::optional<std::string> app_data = folders::CommonAppData();
  if (!app_data) return false;
  std::string sub = subPath;
  if (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
  if (!sub.empty() && sub.back() == '\\') sub.pop_back();
  // A sub-path of nothing but separators names no folder of its own.
  if (sub.find_first_not_of('\\') == std::string::npos) return false;
  std::string result = WithTrailingBackslash(*app_data) + company + "\\" + sub + "\\";
  if (create && !CreateDirectoryTree(result, grant)) return false;
  // Assigned last, so that each failure above leaves `out` as the caller had it.
  out = std::move(result);
  return true;
}

bool GetCommonFilesX86VendorFolder(std::string& out) {
  std::optional<std::string> folder = folders::CommonFilesX86();
  if (!folder) folder = folders::CommonFiles();
  if (!folder) return false;
  out = WithTrailingBackslash(*folder) + kVendorCompany + "\\";
  return true;
}

}  // namespace common
