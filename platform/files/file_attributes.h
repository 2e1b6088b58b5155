// File attributes (GetFileAttributes/SetFileAttributes) on the machine's
// drive. Read-only, hidden, system, archive and temporary are kept with the
// file (an extended attribute, so they move and go with it); a read-only
// file also loses its write permission on the host. A symbolic link shows as
// a reparse point and is never followed for its attributes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/base/win_error.h"

namespace platform {

inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeTemporary = 0x100;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// Attributes a caller can set; others are ignored, as Windows ignores them.
inline constexpr std::uint32_t kSettableFileAttributes = kFileAttributeReadOnly | kFileAttributeHidden |
                                                         kFileAttributeSystem | kFileAttributeArchive |
                                                         kFileAttributeTemporary;

// kInvalidFileAttributes with the thread's last error set (FILE_NOT_FOUND,
// PATH_NOT_FOUND, a path-mapping error) when there is no such file.
std::uint32_t get_file_attributes(std::string_view windows_path);
// ERROR_SUCCESS or the error (also set as last error). Setting a link's
// attributes other than normal is ERROR_ACCESS_DENIED.
Win32Error set_file_attributes(std::string_view windows_path, std::uint32_t attributes);

// The same on a host path already mapped.
std::uint32_t host_file_attributes(const std::filesystem::path& host, Win32Error* error = nullptr);
Win32Error set_host_file_attributes(const std::filesystem::path& host, std::uint32_t attributes);
// Whether a file there is marked read-only; false when there is none (it may
// have just been removed by another thread or program).
bool host_file_read_only(const std::filesystem::path& host);

// The Win32 error for an errno of a file operation on `host`: a missing
// entry is FILE_NOT_FOUND when its folder exists, else PATH_NOT_FOUND.
Win32Error file_error_from_errno(int error, const std::filesystem::path& host);

}  // namespace platform
