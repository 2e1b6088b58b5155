// The Windows folders this library names, and where a Windows path lies in the
// machine root, from the platform's known folders and path mapping.
#include "common/util/windows_folders.h"

#include <exception>

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"

namespace common::folders {
namespace {

std::optional<std::string> Folder(platform::KnownFolder folder) {
  try {
    std::string path = platform::known_folder_path(folder);
    if (path.empty()) return std::nullopt;
    return path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> CommonAppData() { return Folder(platform::KnownFolder::CommonAppData); }

std::optional<std::string> CommonFiles() { return Folder(platform::KnownFolder::ProgramFilesCommon); }

std::optional<std::string> CommonFilesX86() { return Folder(platform::KnownFolder::ProgramFilesCommonX86); }

std::optional<std::filesystem::path> HostPath(const std::string& windows_path) {
  try {
    const platform::MappedPath mapped = platform::map_windows_path(windows_path);
    if (!mapped) return std::nullopt;
    return mapped.host();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace common::folders
