// Folder removal for the tool's cleanup, and a listing for the log.
#pragma once

#include <string_view>

#include "platform/base/win_error.h"

namespace installer {

// Deletes the folder's files and, with `delete_subdirectories`, its
// subfolders, then the folder itself unless a subfolder was kept. A link
// met inside (or in the folder's place) is removed as a link: its target is
// never entered. 0 also when the folder cannot be listed (it does not exist).
platform::Win32Error DeleteDirectory(std::string_view folder, bool delete_subdirectories);

// Logs the folder's entries ("." and ".." included) with their attributes.
void DumpDirContent(std::string_view folder);

}  // namespace installer
