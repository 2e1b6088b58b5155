// Files and folders marked for deletion at the next restart.
#include "install/tool/restart_marks.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "install/sysutil/ownership.h"
#include "install/sysutil/trace_log.h"
#include "install/tool/file_ops.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"

namespace installer {
using sysutil::WriteTraceLog;

// Gets rid of files that can't be deleted at once by queueing them for the next restart. A single
// file is first deleted outright; if that fails, it is taken over, renamed to a random name in its
// own folder and then queued. A whole folder is queued entry by entry without trying to delete
// anything now.
std::string NewGuidName() {
  std::random_device random;
  std::uint8_t bytes[16];
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  char text[33];
  const unsigned data1 = (unsigned{bytes[0]} << 24) | (unsigned{bytes[1]} << 16) | (unsigned{bytes[2]} << 8) | bytes[3];
  std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", data1,
                (unsigned{bytes[4]} << 8) | bytes[5], (unsigned{bytes[6]} << 8) | bytes[7], bytes[8], bytes[9],
                bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

platform::Win32Error ScheduleDeleteAtRestart(std::string_view path) {
  if (!PathExists(path)) return platform::kErrorFileNotFound;
  return platform::move_file(path, "", platform::kMoveFileDelayUntilReboot);
}

bool MarkFileToBeDeletedAfterReboot(std::string_view folder, std::string_view file) {
  std::string path = std::string(folder) + "\\" + std::string(file);
  if (!PathExists(path)) return false;
  const platform::Win32Error deleted = DeleteFileAt(path);
  // False also covers a file deleted right here, so it doesn't signal failure: true means only
  // that a deletion is pending until restart.
  if (deleted == platform::kErrorSuccess) return false;
  WriteTraceLog("MarkFileToBeDeletedAfterReboot DeleteFile '%s' FAILED %08X", path.c_str(), deleted);
  if (!sysutil::TakeOwnership(path)) return false;
  // Staying in the same folder keeps this a plain rename, and it frees the original name for a new
  // file.
  const std::string moved = std::string(folder) + "\\" + NewGuidName() + ".tmp";
  const platform::Win32Error move_error = MoveEntry(path, moved);
  if (move_error == platform::kErrorSuccess) {
    path = moved;
  } else {
    // Not fatal: `path` still holds the original name, and that is what gets scheduled below.
    WriteTraceLog("MoveFile the file from '%s' to '%s' FAILED %08X", path.c_str(), moved.c_str(), move_error);
  }
  if (ScheduleDeleteAtRestart(path) != platform::kErrorSuccess) return false;
  WriteTraceLog("Mark the file '%s' to be deleted after reboot", path.c_str());
  return true;
}

void MarkFolderToBeDeletedAfterReboot(std::string_view folder) {
  const std::string text(folder);
  const platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped) return;
  std::error_code error;
  for (std::filesystem::directory_iterator it(mapped.host(), error), end; !error && it != end; it.increment(error)) {
    // is_directory follows links, so the second test lets a link to a folder be scheduled as an
    // entry of its own.
    if (it->is_directory(error) && !it->is_symlink(error)) continue;
    const std::string path = text + "\\" + it->path().filename().string();
    if (ScheduleDeleteAtRestart(path) == platform::kErrorSuccess) {
      WriteTraceLog("Mark the file '%s' to be deleted after reboot", path.c_str());
    }
  }
  // Must come after the files: pending operations run in the order queued, and a folder goes only
  // when empty. One that still has subfolders by then stays.
  if (ScheduleDeleteAtRestart(text) == platform::kErrorSuccess) {
    WriteTraceLog("Mark the folder '%s' to be deleted after reboot", text.c_str());
  }
}

}  // namespace installer
