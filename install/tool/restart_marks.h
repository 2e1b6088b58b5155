// Files and folders that can only go at the next restart: moved out of the
// way under a GUID name and left to the machine's pending file operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"

namespace installer {

// A new GUID as 32 upper-case hexadecimal digits ("%08X%04X%04X" and eight
// "%02X").
std::string NewGuidName();

// MoveFileEx(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT).
platform::Win32Error ScheduleDeleteAtRestart(std::string_view path);

// True when the file could not be deleted now and was moved to a GUID name
// ("<folder>\<GUID>.tmp") and scheduled.
bool MarkFileToBeDeletedAfterReboot(std::string_view folder, std::string_view file);
// Schedules the folder's own files (not its subfolders'), then the folder.
void MarkFolderToBeDeletedAfterReboot(std::string_view folder);

}  // namespace installer
