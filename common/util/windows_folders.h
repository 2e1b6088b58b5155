// The Windows folders this library names, and where a Windows path lies in the
// machine root. A thin seam over the platform's known folders and path mapping.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace common::folders {

// CSIDL_COMMON_APPDATA, e.g. "C:\ProgramData" (no trailing backslash).
std::optional<std::string> CommonAppData();
// CSIDL_PROGRAM_FILES_COMMON as the running program's bitness sees it.
std::optional<std::string> CommonFiles();
// CSIDL_PROGRAM_FILES_COMMONX86.
std::optional<std::string> CommonFilesX86();

// The host path of an absolute Windows path ("C:\..."), existing components
// matched without regard to case; nullopt for a path that is not absolute or
// would leave the machine root.
std::optional<std::filesystem::path> HostPath(const std::string& windows_path);

}  // namespace common::folders
