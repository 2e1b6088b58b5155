// Moves and deletes that check each part of a path for links first.
#include "install/profile_backup/guarded_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/security/file_security.h"

namespace profiles {

namespace fs = std::filesystem;

namespace {

// Moves, deletes and creates files and folders below the mapped drive C, turning down paths that
// have a symbolic link in them. Each operation first sends its Windows paths through
// MapWithoutLinks and refuses when the result is empty. Failed system calls come back as Windows
// error codes by way of FromErrno. EnsurePrivateFolder sets up or accepts a folder that others
// cannot write, and IsPrivateFile applies the same test again, to the folder and to a file in it.
constexpr platform::Win32Error kErrorDirNotEmpty = 145;
constexpr const char* kSidLocalSystem = "S-1-5-18";
constexpr std::uint32_t kGenericAll = 0x10000000;

// Errors without a case of their own, such as EXDEV from a rename across file systems, come out as
// access denied, so that code does not prove a missing right.
platform::Win32Error FromErrno(int error) {
  switch (error) {
    case ENOENT: return platform::kErrorFileNotFound;
    case ENOTDIR: return platform::kErrorPathNotFound;
    case EEXIST: return platform::kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    default: return platform::kErrorAccessDenied;
  }
}

// Root counts as us too, so a folder made by an earlier run as root is accepted from another
// effective user.
bool OwnedByUs(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

}  // namespace

fs::path MapWithoutLinks(std::string_view windowsPath) {
  const platform::MappedPath mapped = platform::map_windows_path(windowsPath);
  if (!mapped) return {};
  const fs::path driveC = platform::MachineRoot::current().drive_c();
  const fs::path relative = mapped.host().lexically_relative(driveC);
  // A host path outside drive C comes out relative as "../...", and is refused here.
  if (relative.empty() || *relative.begin() == "..") return {};
  fs::path walk = driveC;
  for (const fs::path& part : relative) {
    // For C:\A\B this looks at A and then at A\B; drive C itself is the starting point and is not
    // tested.
    walk /= part;
    struct stat info {};
    if (::lstat(walk.c_str(), &info) != 0) {
      if (errno == ENOENT) break;  // the rest does not exist yet
      // A part that cannot be examined might be a link, so any error but a missing entry refuses
      // the path.
      return {};
    }
    if (S_ISLNK(info.st_mode)) return {};
  }
  return mapped.host();
}

platform::Win32Error RenameNoReplace(std::string_view fromPath, std::string_view toPath) {
  const fs::path from = MapWithoutLinks(fromPath);
  const fs::path to = MapWithoutLinks(toPath);
  if (from.empty() || to.empty()) return platform::kErrorAccessDenied;
  // The kernel tests for the target and renames in one step. A plain rename would replace an
  // existing file or an empty folder.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return FromErrno(errno);
  return platform::kErrorSuccess;
}

platform::Win32Error MoveFileReplacing(std::string_view fromPath, std::string_view toPath) {
  const fs::path from = MapWithoutLinks(fromPath);
  const fs::path to = MapWithoutLinks(toPath);
  if (from.empty() || to.empty()) return platform::kErrorAccessDenied;
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return FromErrno(errno);
  // A second hard link would leave the moved file reachable, and changeable, under its other name.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return platform::kErrorAccessDenied;
  struct stat target {};
  // A missing target is fine: lstat fails, the test is skipped and the rename creates the name.
  if (::lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return platform::kErrorAccessDenied;
  if (::rename(from.c_str(), to.c_str()) != 0) return FromErrno(errno);
  return platform::kErrorSuccess;
}

platform::Win32Error DeleteTree(std::string_view folderPath) {
  const fs::path folder = MapWithoutLinks(folderPath);
  if (folder.empty()) return platform::kErrorAccessDenied;
  std::error_code error;
  // remove_all removes a link inside the tree as a link, never its target.
  fs::remove_all(folder, error);
  // The tree's security records go with it: a folder made there later is a new one.
  std::error_code ignored;
  // After a delete that failed partway the folder still stands, and its security record must stay
  // with it.
  if (!fs::exists(fs::symlink_status(folder, ignored))) platform::forget_file_security(folder);
  return error ? FromErrno(error.value()) : platform::kErrorSuccess;
}

platform::Win32Error RemoveEmptyFolder(std::string_view folderPath) {
  const fs::path folder = MapWithoutLinks(folderPath);
  if (folder.empty()) return platform::kErrorAccessDenied;
  // rmdir refuses a folder that still has entries, which the caller sees as 145.
  if (::rmdir(folder.c_str()) != 0) return FromErrno(errno);
  platform::forget_file_security(folder);
  return platform::kErrorSuccess;
}

platform::Win32Error EnsurePrivateFolder(std::string_view folderPath) {
  if (folderPath.empty()) return platform::kErrorPathNotFound;
  const fs::path folder = MapWithoutLinks(folderPath);
  if (folder.empty()) return platform::kErrorAccessDenied;
  struct stat info {};
  // Only a missing folder gets an owner, mode and access list; an existing one is left as it is
  // and goes straight to the test below.
  if (::lstat(folder.c_str(), &info) != 0) {
    const platform::Win32Error created = platform::create_windows_directories(folderPath);
    if (created != platform::kErrorSuccess) return created;
    // The second lstat fills in info, which the failed first one could not, for the test that
    // follows.
    if (::chmod(folder.c_str(), 0700) != 0 || ::lstat(folder.c_str(), &info) != 0) return platform::kErrorAccessDenied;
    platform::set_file_owner(folderPath, platform::kSidAdministrators);
    platform::set_file_dacl(folderPath,
                            {{kSidLocalSystem, kGenericAll}, {platform::kSidAdministrators, kGenericAll}});
  }
  // Only the write bits of group and others matter: mode 0755 passes, 0775 is refused.
  if (!S_ISDIR(info.st_mode) || !OwnedByUs(info) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return platform::kErrorAccessDenied;
  }
  return platform::kErrorSuccess;
}

bool IsPrivateFile(std::string_view folderPath, std::string_view filePath) {
  const fs::path folder = MapWithoutLinks(folderPath);
  const fs::path file = MapWithoutLinks(filePath);
  // The file must lie directly in the folder: C:\A\B\f does not count as being in C:\A.
  if (folder.empty() || file.empty() || file.parent_path() != folder) return false;
  struct stat folderInfo {};
  struct stat fileInfo {};
  if (::lstat(folder.c_str(), &folderInfo) != 0 || ::lstat(file.c_str(), &fileInfo) != 0) return false;
  // Whoever can write the folder can swap the file in it, so the file's own owner and mode would
  // prove nothing alone.
  if (!S_ISDIR(folderInfo.st_mode) || !OwnedByUs(folderInfo) || (folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  return S_ISREG(fileInfo.st_mode) && fileInfo.st_nlink == 1 && OwnedByUs(fileInfo) &&
         (fileInfo.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace profiles
