// File and folder moves of the upgrade path that run with raised rights in
// places users can write to: nothing here follows a link a user planted.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/win_error.h"

namespace profiles {

// The host path of `windowsPath` when no part of it below C:\ is a link
// (a missing last part is fine); empty otherwise.
std::filesystem::path MapWithoutLinks(std::string_view windowsPath);

// Renames a folder or file; fails with ERROR_ALREADY_EXISTS when the target
// exists (MoveFileEx without REPLACE_EXISTING).
platform::Win32Error RenameNoReplace(std::string_view fromPath, std::string_view toPath);

// Moves a plain file over `toPath` (MoveFileEx with REPLACE_EXISTING). The
// source must be a regular file with a single name.
platform::Win32Error MoveFileReplacing(std::string_view fromPath, std::string_view toPath);

// Deletes a folder with everything in it, removing links as links.
platform::Win32Error DeleteTree(std::string_view folderPath);

// Removes an empty folder (RemoveDirectory).
platform::Win32Error RemoveEmptyFolder(std::string_view folderPath);

// A folder only this installation writes: created owner-only when missing,
// refused when it is a link, belongs to another user or others may write it.
// Its security record names Administrators and the system as its only writers.
platform::Win32Error EnsurePrivateFolder(std::string_view folderPath);
// Whether `folderPath` is such a folder and `filePath` in it is a regular
// file of ours with a single name that others cannot write.
bool IsPrivateFile(std::string_view folderPath, std::string_view filePath);

}  // namespace profiles
