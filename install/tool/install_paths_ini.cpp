// The pass over BinaryTablePaths.ini.
#include "install/tool/install_paths_ini.h"

#include <algorithm>
#include <filesystem>

#include "install/sysutil/os_version_tests.h"
#include "install/sysutil/ownership.h"
#include "install/sysutil/run_process.h"
#include "install/sysutil/service_control.h"
#include "install/sysutil/trace_log.h"
#include "install/tool/delete_directory.h"
#include "install/tool/file_ops.h"
#include "install/tool/file_versions.h"
#include "install/tool/registration_command.h"
#include "install/tool/restart_marks.h"
#include "install/tool/tool_folder.h"
#include "install/tool/use_counts.h"
#include "platform/files/ini_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/text/case_fold.h"

namespace installer {
namespace {

using sysutil::WriteCoInstallerLog;

// The levels of "A\B\" as "A", "A\B".
std::vector<std::string> Levels(std::string_view sub_folders) {
  std::vector<std::string> levels;
  for (std::size_t slash = sub_folders.find('\\'); slash != std::string_view::npos;
       slash = sub_folders.find('\\', slash + 1)) {
    levels.emplace_back(sub_folders.substr(0, slash));
  }
  return levels;
}

std::string WithoutTrailingSlash(std::string_view folder) {
  std::string text(folder);
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// The Windows folder's TWAIN folders belong to the system and to every
// vendor's data sources: a model's sources leave them behind, empty or not.
bool IsSystemTwainFolder(std::string_view folder) {
  const std::string windows = platform::known_folder_path(platform::KnownFolder::Windows);
  return platform::iequals(folder, windows + "\\twain_32") || platform::iequals(folder, windows + "\\twain_64");
}

// A file held open goes at the next start: moved into a folder of its own
// beside it, keeping its name (the installer names it on the console), so
// that a rollback's install can place the file again meanwhile; that folder
// and the entry's folders go after it, each only when empty then.
void LeaveHeldFileToNextStart(const BinaryTablePathsLine& entry, const std::string& model) {
  // The 64-bit model folder goes whole later, moved aside with what is held in it.
  const std::string model_folder =
      platform::known_folder_path(platform::KnownFolder::ProgramFiles) + "\\Kestrelon\\" + model + "\\";
  if (sysutil::Is64BitWindows() && platform::ascii_lower(entry.dest_folder()).starts_with(platform::ascii_lower(model_folder))) {
    return;
  }
  const std::string aside = entry.dest_folder() + NewGuidName();
  const std::string moved = aside + "\\" + entry.dest_name;
  if (CreateFolder(aside) != platform::kErrorSuccess) return;
  if (MoveEntry(entry.dest_path(), moved) == platform::kErrorSuccess) {
    MarkFolderToBeDeletedAfterReboot(aside);
  } else {
    // Held so that it can't even move: it goes where it is (a run that
    // rolls back takes that off the list again).
    RemoveFolder(aside);
    if (ScheduleDeleteAtRestart(entry.dest_path()) != platform::kErrorSuccess) return;
  }
  std::vector<std::string> levels = Levels(entry.sub_folders);
  std::reverse(levels.begin(), levels.end());
  for (const std::string& level : levels) {
    const std::string folder = std::string(entry.base_folder) + level;
    if (!IsSystemTwainFolder(folder)) ScheduleDeleteAtRestart(folder);
  }
  WriteCoInstallerLog("CInstallPathsINIInScope: %s in use: deleted at the next start", entry.dest_path().c_str());
}

}  // namespace

CInstallPathsINIInScope::CInstallPathsINIInScope(bool install, bool is64, std::string model_name,
                                                 std::string src_folder, std::string ini_file_name,
                                                 bool enable_count_ref, bool delete_src_folder,
                                                 RollbackRecord* record)
    : m_strModelName(std::move(model_name)), record_(record) {
  WriteCoInstallerLog(
      "CInstallPathsINIInScope::CInstallPathsINIInScope Install:%08X, Is64:%08X,ModelName:%s,SrcFolder:%s,"
      "INIFileName:%s,EnableCountRef:%08X,DeleteSrcFolder:%08X",
      install, is64, m_strModelName.c_str(), src_folder.c_str(), ini_file_name.c_str(), enable_count_ref,
      delete_src_folder);
  if (src_folder.empty()) return;
  // The whole section, however long: a list cut at a buffer's end would
  // install part of the package and still report success.
  const platform::IniFile ini(src_folder + "\\" + ini_file_name);
  for (const std::string& line : ini.section_lines(is64 ? "Win64" : "Win32")) {
    const std::optional<BinaryTablePathsLine> entry = ParseBinaryTablePathsLine(line, is64, enable_count_ref);
    if (!entry) {
      WriteCoInstallerLog("CInstallPathsINIInScope skipped line '%s'", line.c_str());
      continue;
    }
    if (install) {
      // The shell's folders exist on every machine; a fresh one gets them here.
      platform::create_windows_directories(entry->base_folder);
      if (!entry->sub_folders.empty()) CreateDestinationFolder(entry->base_folder, entry->sub_folders);
    }
    ProcessFile(*entry, src_folder + "\\" + entry->source_name, install);
    if (!install && !entry->sub_folders.empty()) RemoveEmptyDestinationFolders(entry->base_folder, entry->sub_folders);
  }
  if (delete_src_folder) DeleteDirectory(src_folder, true);
}

bool CInstallPathsINIInScope::ProcessFile(const BinaryTablePathsLine& entry, const std::string& source_path,
                                          bool install) {
  const std::string dest_path = entry.dest_path();
  WriteCoInstallerLog(
      "CInstallPathsINIInScope::ProcessFile strSourcePath:%s, strDestPath:%s, strType:%s, bInstall:%08X, "
      "iRefCountType:%i",
      source_path.c_str(), dest_path.c_str(), entry.type.c_str(), install, entry.use_count_type);
  if (install) {
    const Installed installed = InstallFileWithUseCount(entry, source_path);
    // A file that did not arrive is neither counted nor registered.
    if (installed == Installed::Failed) {
      failed_.push_back(entry);
      return false;
    }
    if (installed == Installed::Added) added_.push_back(entry);
  } else if (!ReleaseFileUseCount(entry)) {
    return false;
  }

  bool result = true;
  if (IsSpecialType(entry.type)) {
    ProcessSpecialFiles(install, entry.type, FolderOf(dest_path), dest_path);
  } else if (const std::optional<RegistrationCommand> command =
                 RegistrationCommandFor(entry.type, dest_path, install)) {
    result = RunRegistration(entry, *command, install);
    if (install && !result) failed_.push_back(entry);
  } else if (!entry.type.empty()) {
    // Any other type text registers nothing: the file is only copied, and
    // deleted when its use ends.
    WriteCoInstallerLog("CInstallPathsINIInScope::ProcessFile no registration for type '%s'", entry.type.c_str());
    result = false;
  }
  if (!install) {
    const platform::Win32Error error = DeleteFileAt(dest_path);
    if (error != platform::kErrorSuccess) {
      WriteCoInstallerLog("CInstallPathsINIInScope::ProcessFile DeleteFile %s FAILED %08X", dest_path.c_str(), error);
    }
    if (error == platform::kErrorSharingViolation) LeaveHeldFileToNextStart(entry, m_strModelName);
  }
  return result;
}

bool CInstallPathsINIInScope::RunRegistration(const BinaryTablePathsLine& entry, const RegistrationCommand& command,
                                              bool install) {
  const std::string service = IsServiceType(entry.type) ? ServiceNameOf(entry.dest_path()) : std::string();
  if (!install && !service.empty()) sysutil::StopService(service);
  std::string line = command.program;
  for (const std::string& argument : command.arguments) line += " " + argument;
  WriteCoInstallerLog("CInstallPathsINIInScope::ProcessFile run '%s' in '%s'", line.c_str(),
                      command.working_folder.c_str());
  const std::uint32_t result =
      sysutil::RunProcess(command.program, command.working_folder, command.arguments, kRegistrationTimeoutMs);
  WriteCoInstallerLog("CInstallPathsINIInScope::ProcessFile '%s' returned %08X", line.c_str(), result);
  if (result != 0) return false;
  if (install && entry.type == "Service" && !service.empty()) sysutil::StartService(service);
  return true;
}

CInstallPathsINIInScope::Installed CInstallPathsINIInScope::InstallFileWithUseCount(const BinaryTablePathsLine& entry,
                                                                                    const std::string& source_path) {
  const std::string dest_path = entry.dest_path();
  const bool existed = PathExists(dest_path);
  // A file in place with the package's bytes is installed already (a
  // rollback's reinstall meets the files its removal could not delete).
  if (!(existed && SameContent(source_path, dest_path)) &&
      !CompareFileVersions(source_path, dest_path, &WriteCoInstallerLog)) {
    // Unkept, a replaced file of another product or of the earlier
    // installation could not be given back.
    if (record_ != nullptr && !record_->keep(dest_path)) {
      WriteCoInstallerLog("CInstallPathsINIInScope::InstallFileWithUseCount cannot keep %s", dest_path.c_str());
      return Installed::Failed;
    }
    if (existed) sysutil::TakeOwnership(dest_path);
    const platform::Win32Error error = CopyFileOver(source_path, dest_path);
    if (error != platform::kErrorSuccess) {
      WriteCoInstallerLog("CInstallPathsINIInScope::InstallFileWithUseCount Copy file from %s to %s FAILED:%d",
                          source_path.c_str(), dest_path.c_str(), error);
      return Installed::Failed;
    }
  }
  if (entry.use_count_type == 0) return existed ? Installed::Kept : Installed::Added;
  const UseAdded counted = AddFileUse(UseCountKeyOfType(entry.use_count_type), entry.dest_name, m_strModelName);
  if (counted == UseAdded::Failed) {
    // Uncounted, the file could go with another model's uninstall.
    WriteCoInstallerLog("CInstallPathsINIInScope::InstallFileWithUseCount count of %s FAILED", entry.dest_name.c_str());
    return Installed::Failed;
  }
  return counted == UseAdded::Counted ? Installed::Added : Installed::Kept;
}

bool CInstallPathsINIInScope::ReleaseFileUseCount(const BinaryTablePathsLine& entry) {
  if (entry.use_count_type == 0) return true;
  return ReleaseFileUse(UseCountKeyOfType(entry.use_count_type), entry.dest_name, m_strModelName);
}

void CInstallPathsINIInScope::ProcessSpecialFiles(bool install, std::string_view type, std::string_view working_folder,
                                                  std::string_view dest_path) {
  const std::string type_text(type);
  const std::string folder(working_folder);
  const std::string dest(dest_path);
  WriteCoInstallerLog(
      " CInstallPathsINIInScope::ProcessSpecialFiles bInstall:%08X, strType:%s, strWorkingDir:%s,strDestPath:%s",
      install, type_text.c_str(), folder.c_str(), dest.c_str());
  if (!install || !IsSpecialType(type)) return;
  const bool hal = type == "HALService";
  const std::string prefix = m_strModelName + (hal ? "HK_" : "_");
  const std::string suffix = hal ? ".EXE" : type == "TWAINDS" ? ".DS" : ".DLL";
  WriteCoInstallerLog(" CInstallPathsINIInScope::ProcessSpecialFiles strFF: '%s\\%s*%s'", folder.c_str(),
                      prefix.c_str(), suffix.c_str());
  // The per-device HAL services that ran before their copy was replaced
  // are started again afterwards: the scanners they serve stay usable.
  std::vector<std::string> restart;
  for (const std::string& name : FindFiles(folder, prefix, suffix)) {
    WriteCoInstallerLog(" CInstallPathsINIInScope::ProcessSpecialFiles Found: '%s'", name.c_str());
    const std::string copy = folder + "\\" + name;
    WriteCoInstallerLog(" CInstallPathsINIInScope::ProcessSpecialFiles Found full path: '%s'", copy.c_str());
    // A copy that is the program already runs on undisturbed.
    if (SameContent(dest, copy)) continue;
    if (hal) {
      const std::string service = name.substr(0, name.find('.'));
      const bool was_running = sysutil::IsServiceRunning(service);
      sysutil::RunNetCommand({"stop", service}, kRegistrationTimeoutMs);
      // Only a service this stop really ended is started again; one that
      // never answered is left to its own state.
      if (was_running && !sysutil::IsServiceRunning(service)) restart.push_back(service);
    }
    if (record_ != nullptr && !record_->keep(copy)) {
      WriteCoInstallerLog("ProcessSpecialFiles: cannot keep %s; left as it is", copy.c_str());
      continue;
    }
    sysutil::TakeOwnership(copy);
    const platform::Win32Error error = CopyFileOver(dest, copy);
    if (error == platform::kErrorSuccess) {
      WriteCoInstallerLog("ProcessSpecialFiles: Copy file from %s to %s", dest.c_str(), copy.c_str());
    } else {
      WriteCoInstallerLog("ProcessSpecialFiles: Copy file from %s to %s FAILED:%d", dest.c_str(), copy.c_str(), error);
    }
  }
  for (const std::string& service : restart) sysutil::StartService(service);
}

void CreateDestinationFolder(std::string_view base_folder, std::string_view sub_folders) {
  if (sub_folders.empty() || sub_folders.front() == '\\') return;
  for (const std::string& level : Levels(sub_folders)) {
    const std::string path = std::string(base_folder) + level;
    WriteCoInstallerLog("Create directory %s", path.c_str());
    const platform::Win32Error error = CreateFolder(path);
    if (error != platform::kErrorSuccess) {
      WriteCoInstallerLog("FAILED creating directory %s with error 0x%08X", path.c_str(), error);
    }
  }
}

void RemoveEmptyDestinationFolders(std::string_view base_folder, std::string_view sub_folders) {
  const std::string base = WithoutTrailingSlash(base_folder);
  std::vector<std::string> levels = Levels(sub_folders);
  std::reverse(levels.begin(), levels.end());
  for (const std::string& level : levels) {
    const std::string folder = base + "\\" + level;
    if (!IsSystemTwainFolder(folder)) RemoveFolder(folder);
  }
}

DiskRoom RoomForInstallPass(bool is64, const std::string& src_folder, const std::string& ini_file_name) {
  // The registrations' keys and the records beside the files.
  constexpr std::uintmax_t kMargin = 1u << 20;
  DiskRoom room;
  room.needed = kMargin;
  const platform::IniFile ini(src_folder + "\\" + ini_file_name);
  std::error_code error;
  for (const std::string& line : ini.section_lines(is64 ? "Win64" : "Win32")) {
    const std::optional<BinaryTablePathsLine> entry = ParseBinaryTablePathsLine(line, is64, true);
    if (!entry) continue;
    const std::string source_path = src_folder + "\\" + entry->source_name;
    const platform::MappedPath source = platform::map_windows_path(source_path);
    if (!source) continue;
    const std::uintmax_t size = std::filesystem::file_size(source.host(), error);
    if (error) continue;
    // A file in place already is nothing to write; one replaced is also kept.
    const std::string dest = entry->dest_path();
    if (!PathExists(dest)) {
      room.needed += size;
    } else if (!SameContent(source_path, dest)) {
      room.needed += 2 * size;
    }
  }
  const platform::MappedPath drive = platform::map_windows_path("C:\\");
  const std::filesystem::space_info space = std::filesystem::space(drive ? drive.host() : ".", error);
  room.available = error ? room.needed : space.available;
  return room;
}

PassResult RunInstallPathsINI(bool install, bool is64, const std::string& model_name, const std::string& src_folder,
                              const std::string& ini_file_name, RollbackRecord* record) {
  const CInstallPathsINIInScope pass(install, is64, model_name, src_folder, ini_file_name, true, false, record);
  return {pass.added(), pass.failed()};
}

PassResult ProcessBinaryTablePaths(bool install, const std::string& model_name) {
  const std::optional<std::string> folder = ToolFolder();
  if (!folder) return {};
  return RunInstallPathsINI(install, sysutil::Is64BitWindows(), model_name, *folder, kBinaryTablePathsIni);
}

void UndoInstalledEntries(const std::vector<BinaryTablePathsLine>& added, const std::string& model_name) {
  CInstallPathsINIInScope undo(false, sysutil::Is64BitWindows(), model_name, "", "", true, false);
  for (auto entry = added.rbegin(); entry != added.rend(); ++entry) {
    undo.ProcessFile(*entry, "", false);
    if (!entry->sub_folders.empty()) RemoveEmptyDestinationFolders(entry->base_folder, entry->sub_folders);
  }
}

}  // namespace installer
