// MRVUtils.dll, help folders, model folders and driver-store leftovers.
#include "install/tool/driver_files.h"

#include <array>
#include <filesystem>

#include "framework/mrvutils/mrvutils_abi.h"
#include "install/sysutil/os_version_tests.h"
#include "install/sysutil/trace_log.h"
#include "install/tool/delete_directory.h"
#include "install/tool/file_ops.h"
#include "install/tool/file_versions.h"
#include "install/tool/model_code.h"
#include "install/tool/restart_marks.h"
#include "install/tool/use_counts.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/modules/module_loader.h"
#include "platform/text/utf.h"

namespace installer {
namespace {

using sysutil::WriteTraceLog;

// These codes go into the archive names ("HELP_DEU.CAB"). A language without an archive is skipped
// by ExtractHelpFiles, so the list may name more than a model ships.
constexpr std::array<const char*, 7> kHelpLanguages = {"ENU", "DEU", "FRA", "ITA", "POR", "RUS", "SPA"};

std::string Folder(platform::KnownFolder folder) { return platform::known_folder_path(folder); }

std::string WindowsFolder() {
  const std::string windows = Folder(platform::KnownFolder::Windows);
  return windows.empty() ? "C:\\Windows" : windows;
}

// Counting, asking and releasing must all use this one key. If one of them chose another, a use
// would be counted in one place and looked for in the other.
UseCountKey SharedUtilsCountKey() {
  return {sysutil::Is64BitWindows() ? kCommonFiles64Key : kCommonFiles32Key, 0};
}

// True means the caller must stop. The code is joined into paths that are later deleted whole, so
// callers ask this before they build any path.
bool RefuseModel(const char* function, std::string_view model) {
  if (IsValidModelCode(model)) return false;
  WriteTraceLog("%s: model code '%s' is not valid; nothing done", function, std::string(model).c_str());
  return true;
}

// Removes an empty folder with the uninstall's messages; its error.
platform::Win32Error RemoveIfEmpty(const std::string& folder) {
  WriteTraceLog("DeleteModelFiles::RemoveDirectory '%s'", folder.c_str());
  // The removal itself is the test for emptiness: a folder with something in it answers
  // kErrorDirNotEmpty and stays, so no listing is needed first.
  const platform::Win32Error error = RemoveFolder(folder);
  if (error != platform::kErrorSuccess) {
    WriteTraceLog("DeleteModelFiles::RemoveDirectory '%s' FAILED %08X", folder.c_str(), error);
  }
  return error;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

std::string SharedUtilsDllPath() {
  return Folder(platform::KnownFolder::ProgramFilesCommon) + "\\Kestrelon\\" + kSharedUtilsDll;
}

SharedUtilsUse InstallSharedUtilsDll(std::string_view model, std::string_view tool_folder, RollbackRecord* record) {
  if (RefuseModel("InstallSharedUtilsDll", model)) return SharedUtilsUse::NotCopied;
  const std::string source = std::string(tool_folder) + "\\" + kSharedUtilsDll;
  const std::string dest = SharedUtilsDllPath();
  // Taken before the copy, because afterwards nothing tells a file this run made from one that was
  // already there; the clean-up at the end depends on it.
  const bool existed = PathExists(dest);
  if (!existed) platform::create_windows_directories(FolderOf(dest));
  if (!(existed && SameContent(source, dest)) && !CompareModuleVersions(source, dest, &WriteTraceLog)) {
    // The old bytes must be kept before the copy overwrites them. If that fails, the function
    // leaves with the shared file untouched and nothing counted.
    if (record != nullptr && !record->keep(dest)) {
      WriteTraceLog("Cannot keep %s before replacing it", dest.c_str());
      return SharedUtilsUse::Failed;
    }
    const platform::Win32Error error = CopyFileOver(source, dest);
    if (error != platform::kErrorSuccess) {
      WriteTraceLog("Copy file from %s to %s FAILED:%d", source.c_str(), dest.c_str(), error);
      return SharedUtilsUse::NotCopied;
    }
    WriteTraceLog("Copy file from %s to %s", source.c_str(), dest.c_str());
  }
  // Reached also when no copy was needed: the model depends on the shared file either way and must
  // hold its own use.
  switch (AddFileUse(SharedUtilsCountKey(), kSharedUtilsDll, model)) {
    case UseAdded::Counted: return SharedUtilsUse::Counted;
    case UseAdded::AlreadyCounted: return SharedUtilsUse::AlreadyCounted;
    case UseAdded::Failed: break;
  }
  WriteTraceLog("InstallSharedUtilsDll: the use of %s could not be counted", dest.c_str());
  // Only a file that was absent before is deleted. One that existed may be counted by other
  // models, so it stays.
  if (!existed) DeleteFileAt(dest);
  return SharedUtilsUse::Failed;
}

bool HoldsSharedUtilsDll(std::string_view model) {
  return HoldsFileUse(SharedUtilsCountKey(), kSharedUtilsDll, model);
}

void ReleaseSharedUtilsDll(std::string_view model) {
  if (RefuseModel("ReleaseSharedUtilsDll", model)) return;
  // A false answer leaves the shared file in place, as other models may still use it.
  if (!ReleaseFileUse(SharedUtilsCountKey(), kSharedUtilsDll, model)) return;
  const std::string dest = SharedUtilsDllPath();
  const platform::Win32Error error = DeleteFileAt(dest);
  // A file that is already gone is the state wanted here, so it isn't logged as a failure.
  if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound) {
    WriteTraceLog("ReleaseSharedUtilsDll DeleteFile %s FAILED %08X", dest.c_str(), error);
  }
}

void ExtractHelpFiles(std::string_view target_folder, std::string_view source_folder, std::string_view language) {
  const std::string archive = std::string(source_folder) + "\\HELP_" + std::string(language) + ".CAB";
  // Leaving before the destination is created keeps a skipped language from getting an empty
  // folder.
  if (!PathExists(archive)) return;
  const std::string destination =
      std::string(target_folder) + "\\" + (language == "ENU" ? std::string("ENG") : std::string(language));
  platform::create_windows_directories(destination);
  // The library comes from the source folder, not the shared copy, so unpacking doesn't depend on
  // InstallSharedUtilsDll having run. It stays loaded until the function returns, which `extract`
  // needs.
  std::optional<platform::Library> library = platform::Library::load(std::string(source_folder) + "\\" + kSharedUtilsDll);
  if (!library) return;
  auto* extract = library->function<ExtractHELPFunction>("ExtractHELP");
  const std::optional<std::u16string> wide_archive = platform::utf8_to_utf16(archive);
  const std::optional<std::u16string> wide_destination = platform::utf8_to_utf16(destination);
  // ExtractHELP takes UTF-16 paths, so a path that can't be converted skips the language just as a
  // missing export does.
  if (extract == nullptr || !wide_archive || !wide_destination) return;
  extract(wide_archive->c_str(), wide_destination->c_str());
}

void InstallHelpFolders(std::string_view model, std::string_view tool_folder) {
  if (RefuseModel("InstallHelpFolders", model)) return;
  std::vector<std::string> twain_folders = {"\\Twain_32"};
  if (sysutil::Is64BitWindows()) twain_folders.push_back("\\Twain_64");
  for (const std::string& twain : twain_folders) {
    const std::string target = WindowsFolder() + twain + "\\" + std::string(model);
    platform::create_windows_directories(target);
    for (const char* language : kHelpLanguages) ExtractHelpFiles(target, tool_folder, language);
  }
}

void RemoveHelpFolders(std::string_view model) {
  if (RefuseModel("RemoveHelpFolders", model)) return;
  DeleteDirectory(WindowsFolder() + "\\Twain_32\\" + std::string(model), true);
  // The same 64-bit test as in InstallHelpFolders, so removal covers the folders that installation
  // made.
  if (sysutil::Is64BitWindows()) DeleteDirectory(WindowsFolder() + "\\Twain_64\\" + std::string(model), true);
}

int DeleteModelFiles(std::string_view model) {
  if (RefuseModel("DeleteModelFiles", model)) return 0;
  const std::string code(model);
  const std::string program_files = Folder(platform::KnownFolder::ProgramFiles) + "\\Kestrelon";
  if (sysutil::Is64BitWindows()) {
    const std::string common = Folder(platform::KnownFolder::ProgramFilesCommon) + "\\Kestrelon";
    DeleteDirectory(common + "\\Common\\" + code, true);
    // Inner folder before outer, since only an empty folder can be removed. With another model's
    // files still there both calls fail, which is expected and only logged.
    RemoveIfEmpty(common + "\\Common");
    RemoveIfEmpty(common);
    // Moved aside first, so the model's folder name is free at once even
    // when some of its files can only go at the next restart.
    const std::string model_folder = program_files + "\\" + code;
    const std::string moved = program_files + "\\" + NewGuidName();
    // The deletion works on the moved folder alone. What is still there afterwards is marked for
    // the next restart under its new name.
    if (MoveEntry(model_folder, moved) == platform::kErrorSuccess) {
      DeleteDirectory(moved, true);
      if (PathExists(moved)) MarkFolderToBeDeletedAfterReboot(moved);
    }
    // The moved folder lies inside this one, so files waiting for a restart keep it from being
    // empty. The log then lists what is left.
    if (RemoveIfEmpty(program_files) == kErrorDirNotEmpty) DumpDirContent(program_files);
    return 0;
  }
  if (sysutil::IsWindowsXP()) {
    const std::string model_folder = program_files + "\\" + code;
    // Both results are stored before they are joined: calling the functions directly around `||`
    // would skip the second mark whenever the first succeeded.
    const bool settings = MarkFileToBeDeletedAfterReboot(model_folder, code + "QK.dll");
    const bool module = MarkFileToBeDeletedAfterReboot(model_folder, code + "IP.dll");
    return settings || module ? 1 : 0;
  }
  // On 32-bit Windows other than XP nothing is removed and no restart is asked for.
  return 0;
}

void CleanDriverStorePerModel(std::string_view model) {
  if (RefuseModel("CleanDriverStorePerModel", model)) return;
  const std::string code(model);
  const std::string store = Folder(platform::KnownFolder::System) +
                            (sysutil::IsVistaOrLater() ? "\\DriverStore\\FileRepository" : "\\DRVSTORE");
  // The pattern is for the log only; the loop over `names` decides what matches, and more
  // strictly.
  const std::string pattern = store + "\\" + code + "*.*";
  const platform::MappedPath mapped = platform::map_windows_path(store);
  std::error_code error;
  std::vector<std::string> names;
  if (mapped) {
    for (std::filesystem::directory_iterator it(mapped.host(), error), end; !error && it != end; it.increment(error)) {
      // Names are gathered first and folders deleted later, so the directory doesn't change while
      // the iterator is still walking it.
      names.push_back(it->path().filename().string());
    }
  }
  // An error partway through the listing ends here too: the names found so far are dropped and
  // nothing is deleted.
  if (!mapped || error) {
    WriteTraceLog("CleanDriverStorePerModel FindFirstFile failed %08X width %s",
                  mapped ? Win32ErrorFromErrno(error.value()) : mapped.error(), pattern.c_str());
    return;
  }
  WriteTraceLog("CleanDriverStorePerModel FindFirstFile %s", pattern.c_str());
  const std::string upper_code = Upper(code);
  for (const std::string& name : names) {
    const std::string upper = Upper(name);
    if (upper.compare(0, upper_code.size(), upper_code) != 0) continue;
    // For the code "AB1", "ab1.inf_x" goes on with '.' and is kept as a match, "AB12.inf_x" goes
    // on with '2' and is skipped. A name equal to the code has no next character and matches.
    if (upper.size() > upper_code.size() && upper[upper_code.size()] != '.' && upper[upper_code.size()] != '_') continue;
    const std::string path = store + "\\" + name;
    WriteTraceLog("CleanDriverStorePerModel Found File %s", path.c_str());
    if (!IsFolder(path)) continue;
    const std::string inf = path + "\\" + code + ".inf";
    WriteTraceLog("CleanDriverStorePerModel INF Path %s", inf.c_str());
    // A folder that still has its INF is left alone; only one that has lost it is deleted.
    if (PathExists(inf)) continue;
    WriteTraceLog("CleanDriverStorePerModel: DeleteDirectory %s", path.c_str());
    DeleteDirectory(path, true);
  }
  WriteTraceLog("CleanDriverStorePerModel FindClose");
}

}  // namespace installer
