// Folders the tool changes, and why one can't be.
#include "install/tool/folder_check.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "install/sysutil/os_version_tests.h"
#include "install/tool/binary_table_line.h"
#include "install/tool/driver_files.h"
#include "install/tool/file_ops.h"
#include "install/tool/install_paths_ini.h"
#include "platform/files/ini_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/text/case_fold.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Finds out whether folders can be changed by querying the host file system, creating and altering
// nothing. FoldersAnUninstallChanges collects Windows paths from the ini section, from fixed
// locations and from the stored INF, and FirstUnchangeable puts each to WhyUnchangeable until one
// gives a reason. Reasons travel as text, and an empty string means there is no objection.
std::string Words(int error) {
  switch (error) {
    case EROFS: return "read-only file system";
    case EACCES: case EPERM: return "access denied";
    case ENOSPC: return "no room";
    default: return platform::ascii_lower(std::strerror(error));
  }
}

// The folder that holds it, the folder and every folder below it (not
// through links), in Windows paths; nothing when it is not there.
void AddTree(const std::string& windows_folder, std::vector<std::string>& folders) {
  const platform::MappedPath host = platform::map_windows_path(windows_folder);
  std::error_code error;
  // symlink_status looks at the entry itself, so a model folder that is a link is left out along
  // with everything behind it.
  if (!host || !fs::is_directory(fs::symlink_status(host.host(), error))) return;
  // The parent is listed too, because removing a folder changes the folder that holds it.
  folders.push_back(FolderOf(windows_folder));
  folders.push_back(windows_folder);
  for (fs::recursive_directory_iterator it(host.host(), error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      folders.push_back(windows_folder + "\\" + fs::relative(it->path(), host.host()).string());
    }
  }
}

}  // namespace

std::string WhyUnchangeable(const std::string& windows_folder) {
  const platform::MappedPath host = platform::map_windows_path(windows_folder);
  if (!host) return "no such place on the machine";
  std::error_code error;
  // A missing folder gives no reason, so callers may list folders without first testing that they
  // exist.
  if (!fs::is_directory(host.host(), error)) return {};
  // The effective user's rights, and a read-only mount whoever asks.
  if (::faccessat(AT_FDCWD, host.host().c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Words(errno);
  return {};
}

std::string WhyNotWritable(const std::string& windows_folder) {
  std::string why = WhyUnchangeable(windows_folder);
  if (!why.empty()) return why;
  const platform::MappedPath host = platform::map_windows_path(windows_folder);
  struct statvfs space {};
  // Rights were tested first, so a full disk mounted read-only is reported as read-only. Only zero
  // blocks available to ordinary users counts as full, and a failing statvfs, as for a missing
  // folder, raises no objection.
  if (host && ::statvfs(host.host().c_str(), &space) == 0 && space.f_bavail == 0) return Words(ENOSPC);
  return {};
}

std::vector<std::string> FoldersAnUninstallChanges(const std::string& model, const std::string& tool_folder,
                                                   const std::optional<std::string>& stored_inf) {
  std::vector<std::string> folders;
  const platform::IniFile ini(tool_folder + "\\" + kBinaryTablePathsIni);
  for (const std::string& line : ini.section_lines(sysutil::Is64BitWindows() ? "Win64" : "Win32")) {
    const std::optional<BinaryTablePathsLine> entry = ParseBinaryTablePathsLine(line, sysutil::Is64BitWindows());
    // A listed file that is not in place needs no deletion, so its folder is not asked about.
    // Several files in one folder list it repeatedly, which only repeats the check.
    if (entry && PathExists(entry->dest_path())) folders.push_back(FolderOf(entry->dest_path()));
  }
  if (PathExists(SharedUtilsDllPath())) folders.push_back(FolderOf(SharedUtilsDllPath()));
  const std::string windows = platform::known_folder_path(platform::KnownFolder::Windows);
  // For model DUNE7 this covers Twain_32 itself, Twain_32\DUNE7 and the folders below, then the
  // same under Twain_64. A model folder that is not there adds nothing, not even its parent.
  for (const char* twain : {"\\Twain_32\\", "\\Twain_64\\"}) AddTree(windows + twain + model, folders);
  AddTree(platform::known_folder_path(platform::KnownFolder::ProgramFilesCommon) + "\\Kestrelon\\Common\\" + model,
          folders);
  if (stored_inf) {
    AddTree(FolderOf(*stored_inf), folders);  // the store loses the package's folder
    folders.push_back(windows + "\\INF");  // the published copy goes
  }
  return folders;
}

std::optional<std::string> FirstUnchangeable(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    const std::string why = WhyUnchangeable(folder);
    if (!why.empty()) return folder + ": " + why;
  }
  return std::nullopt;
}

}  // namespace installer
