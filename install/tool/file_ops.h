// The file operations of the tool on Windows paths of the machine: copies
// that replace a file whole, deletes and folder removal that never follow a
// link, and the wildcard search "<prefix>*<suffix>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"

namespace installer {

inline constexpr platform::Win32Error kErrorDirNotEmpty = 145;
inline constexpr platform::Win32Error kErrorNoMoreFiles = 18;

bool PathExists(std::string_view path);
bool IsFolder(std::string_view path);
// Both files exist with the same bytes: a copy of one over the other would change nothing.
bool SameContent(std::string_view a, std::string_view b);

// A name Windows runs as a program (".exe", any case).
bool IsProgramName(std::string_view path);
// Copies `source` over `dest` (made writable first); the copy appears whole
// or not at all, and a file held open refuses it. The copy of a program
// (the source runnable, or `dest` a program's name) can be run.
platform::Win32Error CopyFileOver(std::string_view source, std::string_view dest);
// Deletes a file (made writable first), or the link itself when `path` is a
// link; a file held open refuses (ERROR_SHARING_VIOLATION).
platform::Win32Error DeleteFileAt(std::string_view path);
// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise).
platform::Win32Error RemoveFolder(std::string_view path);
platform::Win32Error MoveEntry(std::string_view from, std::string_view to);
platform::Win32Error CreateFolder(std::string_view path);

// Regular files (not links) directly in `folder` whose name starts with
// `prefix` and ends with `suffix`, compared without case; names in the
// machine's spelling, sorted.
std::vector<std::string> FindFiles(std::string_view folder, std::string_view prefix, std::string_view suffix);

// "C:\a\b\c.dll" -> "C:\a\b"; "" without a backslash.
std::string FolderOf(std::string_view path);
// The text after the last backslash.
std::string FileNameOf(std::string_view path);

platform::Win32Error Win32ErrorFromErrno(int error);

}  // namespace installer
