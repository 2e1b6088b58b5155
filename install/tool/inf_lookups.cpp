// [Strings] values and the ISIS files of a model's INF.
#include "install/tool/inf_lookups.h"

#include <sys/stat.h>

#include "install/sysutil/trace_log.h"
#include "install/tool/device_keys.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_operations.h"
#include "platform/files/inf_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/text/case_fold.h"
#include "platform/text/last_error.h"

namespace installer {

namespace {

using sysutil::WriteTraceLog;

// Looks up values in a model's INF and deletes the ISIS files it lists, except those another
// model's device still needs. RemoveISIS drives the rest: it takes the model name and the file
// list from the INF, has ISISFilesShared mark entries by reading the INFs of installed imaging
// devices, and only then deletes. The INF must therefore still be readable when it runs. Failures
// along the way are logged rather than returned.
constexpr const char* kIsisSection = "KesFolder.ISIS";

std::string IsisBase() {
  const std::string windows = platform::known_folder_path(platform::KnownFolder::Windows);
  // An empty result tells RemoveISIS to delete nothing; without the test the path would become
  // "\ZARARAR", outside any known Windows folder.
  return windows.empty() ? std::string() : windows + "\\ZARARAR";
}

// True when `path` lies inside `base` and reaches it without a link on the way.
bool ConfinedTo(const std::string& base, const std::string& path) {
  std::optional<std::string> normal_base = platform::normalize_windows_path(base);
  std::optional<std::string> normal = platform::normalize_windows_path(path);
  if (!normal_base || !normal) return false;
  // The closing backslash makes the match end at a whole folder name: with base "C:\W\ZARARAR",
  // the path "C:\W\ZARARARX\a.ds" is refused, and so is the base itself.
  const std::string prefix = platform::fold_case(*normal_base + "\\");
  if (!platform::fold_case(*normal).starts_with(prefix)) return false;
  std::string walked = *normal_base;
  std::string_view rest = std::string_view(*normal).substr(prefix.size());
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    // Each round adds one more part of the path. For "A\b.ds" the first tests base\A and the
    // second base\A\b.ds, where cut is npos and substr takes all that is left.
    walked += "\\" + std::string(rest.substr(0, cut));
    const std::uint32_t attributes = platform::get_file_attributes(walked);
    // A part that does not exist has no attributes and can't be a link, so it passes; deleting it
    // later just logs that it was not found.
    if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReparsePoint) != 0) {
      return false;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return true;
}

void RemoveFolder(const std::string& folder) {
  // A read-only attribute can block removal, so it is cleared first.
  platform::set_file_attributes(folder, platform::kFileAttributeNormal);
  WriteTraceLog("RemoveISIS: Attempt to RemoveDirectory %s", folder.c_str());
  // Only an empty folder can be removed, so a folder still holding shared files stays, and the
  // failure is merely logged.
  if (platform::remove_directory(folder) != platform::kErrorSuccess) {
    WriteTraceLog("RemoveISIS: RemoveDirectory failed on %s with error 0x%08X", folder.c_str(), platform::get_last_error());
  }
}

void DeleteIsisFile(const std::string& path) {
  // A failure here does not end the attempt: the delete below still runs and logs its own result.
  if (platform::set_file_attributes(path, platform::kFileAttributeNormal) != platform::kErrorSuccess) {
    WriteTraceLog("SetFileAttributes failed on %s with error 0x%08X", path.c_str(), platform::get_last_error());
  }
  WriteTraceLog("RemoveISIS: Attempt to delete %s", path.c_str());
  switch (const platform::Win32Error error = platform::delete_file(path)) {
    case platform::kErrorSuccess: break;
    case platform::kErrorFileNotFound:
      WriteTraceLog("RemoveISIS: Delete of %s failed because FILE_NOT_FOUND", path.c_str());
      break;
    case platform::kErrorPathNotFound:
      WriteTraceLog("RemoveISIS: Delete of %s failed because PATH_NOT_FOUND", path.c_str());
      break;
    case platform::kErrorAccessDenied:
      WriteTraceLog("RemoveISIS: Delete of %s failed because ACCESS_DENIED", path.c_str());
      break;
    default:
      WriteTraceLog("RemoveISIS: Delete of %s failed with error 0x%08X", path.c_str(), error);
      break;
  }
}

}  // namespace

std::optional<std::string> FindINFStringInfo(const std::string& inf, const std::string& key) {
  WriteTraceLog("FindINFStringInfo: searching '%s' in %s", key.c_str(), inf.c_str());
  platform::Win32Error error = platform::kErrorSuccess;
  std::optional<platform::InfDocument> document = platform::open_inf_file(inf, error);
  if (!document) {
    WriteTraceLog("FindINFStringInfo: Inf location is unknown");
    return std::nullopt;
  }
  WriteTraceLog("FindINFStringInfo: Inf handle obtained");
  std::optional<platform::InfContext> line = document->find_first_line("Strings", key, &error);
  std::uint32_t required = 0;
  if (line) {
    std::string text = document->line_text(*line);
    // A text too long for kInfLineChars puts its code in error and falls through to the log line
    // below, so the caller sees it just like a missing key.
    error = platform::inf_text_fits(text, kInfLineChars, required);
    if (error == platform::kErrorSuccess) {
      WriteTraceLog("FindINFStringInfo found '%s' dwSize=%d", text.c_str(), static_cast<int>(required));
      return text;
    }
  }
  WriteTraceLog("FindINFStringInfo: SetupFindFirstLine failed with error 0x%08X", error);
  return std::nullopt;
}

std::vector<IsisFile> GetISISFileListFromINF(const std::string& inf) {
  std::vector<IsisFile> list;
  platform::Win32Error error = platform::kErrorSuccess;
  std::optional<platform::InfDocument> document = platform::open_inf_file(inf, error);
  if (!document) {
    WriteTraceLog("GetISISFileListFromINF: %s location is unknown", inf.c_str());
    return list;
  }
  WriteTraceLog("GetISISFileListFromINF: Inf %s handle obtained", inf.c_str());
  // Passing no key asks for the first line of the section, whatever its key.
  std::optional<platform::InfContext> line = document->find_first_line(kIsisSection, std::nullopt, &error);
  if (!line) {
    WriteTraceLog("GetISISFileListFromINF: KesFolder.ISIS section is not found in %s", inf.c_str());
    return list;
  }
  for (; line; line = document->find_next_line(*line)) {
    std::string text = document->line_text(*line);
    std::uint32_t required = 0;
    // Only the overlong line is dropped; the lines after it are still read.
    if (platform::inf_text_fits(text, kInfLineChars, required) != platform::kErrorSuccess) continue;
    WriteTraceLog("GetISISFileListFromINF: Line %s from %s", text.c_str(), inf.c_str());
    for (char& c : text) {
      // One separator throughout lets ISISFilesShared compare paths as plain text and lets
      // RemoveISIS find the folder part by its last backslash.
      if (c == '/') c = '\\';
    }
    WriteTraceLog("GetISISFileListFromINF: Line %s from %s", text.c_str(), inf.c_str());
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) continue;
    // The line "A/b.ds,1" ends up as the path "A\b.ds", not shared until ISISFilesShared says
    // otherwise.
    IsisFile file{text.substr(0, comma), false};
    WriteTraceLog("GetISISFileListFromINF: Add File to the List %s , %s", file.path.c_str(), inf.c_str());
    list.push_back(std::move(file));
  }
  return list;
}

void ISISFilesShared(std::vector<IsisFile>& list, const std::string& model) {
  WriteTraceLog("ISISFilesShared: calling SetupDiGetClassDevs %s", model.c_str());
  std::vector<platform::DeviceNode> devices;
  if (platform::list_device_nodes(platform::MachineRoot::current(), platform::kImagingClassGuid,
                                  platform::kDigcfDeviceInterface, devices) != platform::kErrorSuccess ||
      devices.empty()) {
    return;
  }
  WriteTraceLog("ISISFilesShared: looping on SetupDiEnumDeviceInfo");
  const std::string windows = platform::known_folder_path(platform::KnownFolder::Windows);
  for (const platform::DeviceNode& device : devices) {
    WriteTraceLog("ISISFilesShared: Calling SetupDiOpenDevRegKey");
    std::optional<DeviceKeyValues> values = ReadDeviceKey(device);
    if (!values) {
      WriteTraceLog("ISISFilesShared: Can't find registry key");
      continue;
    }
    WriteTraceLog("ISISFilesShared: SetupDiOpenDevRegKey succeeded");
    if (!values->hal_model) {
      WriteTraceLog("ISISFilesShared: HAL_MODEL not found in registry");
      continue;
    }
    WriteTraceLog("ISISFilesShared: Compare %s, %s", model.c_str(), values->hal_model->c_str());
    // Devices of the same model must be skipped: their INF lists the same files, which would mark
    // every entry as shared and leave nothing to remove.
    if (*values->hal_model == model) continue;
    if (!values->inf_path) {
      WriteTraceLog("ISISFilesShared: InfPath not found in registry");
      continue;
    }
    WriteTraceLog("ISISFilesShared: Found InfPath in registry %s", values->inf_path->c_str());
    // The value is appended to the INF folder's path below, so one that is not a plain file name
    // is passed over.
    if (!IsPlainInfName(*values->inf_path)) continue;
    for (const IsisFile& other : GetISISFileListFromINF(windows + "\\INF\\" + *values->inf_path)) {
      for (IsisFile& mine : list) {
        if (mine.path == other.path) {
          mine.shared = true;
          break;
        }
      }
    }
  }
}

void RemoveISIS(const std::string& inf) {
  WriteTraceLog("RemoveISIS START %s", inf.c_str());
  std::optional<std::string> model = FindINFStringInfo(inf, "HAL_MODEL");
  std::vector<IsisFile> list;
  // Without the model name, the model's own devices could not be told from others, so the list
  // stays empty and nothing is deleted.
  if (model) list = GetISISFileListFromINF(inf);
  const std::string base = IsisBase();
  if (model && !list.empty() && !base.empty()) {
    // The marks must be set before the loop, which deletes every unmarked entry that passes
    // ConfinedTo.
    ISISFilesShared(list, *model);
    for (const IsisFile& entry : list) {
      if (entry.shared) continue;
      const std::string path = base + "\\" + entry.path;
      if (!ConfinedTo(base, path)) {
        WriteTraceLog("RemoveISIS: %s does not lie inside %s, not deleted", path.c_str(), base.c_str());
        continue;
      }
      DeleteIsisFile(path);
      const std::size_t cut = entry.path.rfind('\\');
      // For "A\b.ds" this tries base\A after each file, and succeeds once the last file in it is
      // gone. An entry without a backslash lies directly in the base folder, which is handled
      // after the loop.
      if (cut != std::string::npos) RemoveFolder(base + "\\" + entry.path.substr(0, cut));
    }
    // ConfinedTo tests only the parts below its first argument, so the loop's calls never look at
    // the base folder itself. Passing the Windows folder as the outer one tests whether ZARARAR is
    // a link.
    if (!ConfinedTo(platform::known_folder_path(platform::KnownFolder::Windows), base)) {
      WriteTraceLog("RemoveISIS: %s is a link, not removed", base.c_str());
    } else {
      RemoveFolder(base);
    }
  }
  WriteTraceLog("RemoveISIS END");
}

}  // namespace installer
