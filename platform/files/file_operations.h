// The file and folder operations of the Windows API on the machine's drive:
// create and remove folders, delete, copy and move files, with Windows'
// errors and rules (read-only files refuse deletion and replacement, files
// held open refuse deletion and moves, a folder is removed only when empty).
// Each returns ERROR_SUCCESS or the error, which it also sets as the
// thread's last error. Links are removed, moved and copied as themselves
// (copying a link copies what it points to, as CopyFile does).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/process/image_errors.h"  // ERROR_DIRECTORY

namespace platform {

// MoveFileEx flags.
inline constexpr std::uint32_t kMoveFileReplaceExisting = 0x1;
inline constexpr std::uint32_t kMoveFileCopyAllowed = 0x2;
inline constexpr std::uint32_t kMoveFileDelayUntilReboot = 0x4;
inline constexpr std::uint32_t kMoveFileWriteThrough = 0x8;

// CreateDirectory: the parent must exist (PATH_NOT_FOUND); an existing
// entry is ERROR_ALREADY_EXISTS.
Win32Error create_directory(std::string_view windows_path);

// RemoveDirectory: DIR_NOT_EMPTY, ERROR_DIRECTORY for a file, ACCESS_DENIED
// for a read-only folder. A link to a folder is removed itself.
Win32Error remove_directory(std::string_view windows_path);

// DeleteFile: ACCESS_DENIED for a folder or a read-only file,
// SHARING_VIOLATION while the file is held open.
Win32Error delete_file(std::string_view windows_path);

// CopyFile: FILE_EXISTS when `fail_if_exists` and the target exists;
// ACCESS_DENIED for a read-only target; SHARING_VIOLATION when either file
// is held against it. The target appears whole or not at all, with the
// source's attributes.
Win32Error copy_file(std::string_view from, std::string_view to, bool fail_if_exists);

// MoveFileEx. Without kMoveFileReplaceExisting an existing target is
// ERROR_ALREADY_EXISTS. With kMoveFileDelayUntilReboot nothing moves now:
// the move (or, with an empty `to`, the deletion) joins the machine's list
// of pending file operations, which the next restart carries out (see
// pending_file_operations.h).
Win32Error move_file(std::string_view from, std::string_view to, std::uint32_t flags);

}  // namespace platform
