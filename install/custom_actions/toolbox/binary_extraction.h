// Rows of the installer database's Binary table written out as files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/installer/msi_handle.h"

namespace custom_actions {

inline constexpr std::uint32_t kBinaryChunkBytes = 65536;
// BinaryTablePaths.ini's section is read into this many characters; only a
// section of 1 to 2045 is taken.
inline constexpr std::uint32_t kBinarySectionChars = 2048;

// A Binary key that is a plain file name (no path, "..", trailing dot or
// blank, or character Windows refuses), which may name a file of its own.
bool IsPlainBinaryKey(std::string_view key);

// Writes the stream of the row whose `key_column` equals `key` to `file`:
// 0, the installer's error (ERROR_NO_MORE_ITEMS, 259, for a missing row),
// ERROR_FUNCTION_FAILED (1627) when the session has no database,
// 8 when no buffer, 6 when the file can't be created, 5 when a write fails
// (112, ERROR_DISK_FULL, when for lack of room).
// The key is bound as a query parameter, never put into the query's text;
// a file that could not be written whole is removed again.
std::uint32_t ExtractBinaryToFile(platform::MsiHandle session, std::string_view table, std::string_view key_column,
                                  std::string_view key, const std::string& file);

// Extracts every Binary row named on the left of a line of the INI's section
// for this Windows ("Win64" or "Win32") into <folder>\<key>. A key that is no
// plain file name (a path, "..", a name with a reserved character) is logged
// and skipped.
void ExtractBinaryTablePathsFiles(platform::MsiHandle session, const std::string& folder, const std::string& ini);

// For an uninstall, whose rollback installs the driver again: the Binary row
// `key` kept as `file` from where the package installed it (`installed`, a
// Windows path), as a second name of that file, which takes no room on the
// disk, when it holds the row's bytes; otherwise written out as
// ExtractBinaryToFile does (ERROR_DISK_FULL, 112, when there is no room).
std::uint32_t KeepInstalledBinary(platform::MsiHandle session, std::string_view key, const std::string& file,
                                  const std::string& installed);

}  // namespace custom_actions
