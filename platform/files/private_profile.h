// The Windows private-profile functions over IniFile, for code that keeps
// their buffer contracts: UTF-8 text, sizes and counts in bytes (the
// characters of the UTF-8 text), NUL-separated lists ending in a second NUL.
// Each sets the thread's last error (ERROR_FILE_NOT_FOUND for a missing file,
// a path-mapping error for a bad path). A null file name means "win.ini" in
// the Windows folder; a bare file name lies in the Windows folder.
#pragma once

#include <cstdint>

namespace platform {

// A value: the value (quotes removed) or the default (trailing blanks
// removed; null = ""), cut to size - 1 bytes, NUL-terminated; returns the
// bytes copied. A null key gives the section's key names, a null section the
// section names, as lists: when a list does not fit it is cut, ends in two
// NULs and the result is size - 2. A cut never splits a UTF-8 sequence.
std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                                      std::uint32_t size, const char* file_name) noexcept;

// The key's number (see IniFile::get_int), or the default.
std::uint32_t GetPrivateProfileInt(const char* section, const char* key, std::int32_t default_value,
                                   const char* file_name) noexcept;

// The section's lines ("key=value", or the bare line) as a list; the count
// excludes the final NUL; size - 2 when it does not fit.
std::uint32_t GetPrivateProfileSection(const char* section, char* buffer, std::uint32_t size,
                                       const char* file_name) noexcept;

// The section names as a list; size - 2 when it does not fit.
std::uint32_t GetPrivateProfileSectionNames(char* buffer, std::uint32_t size, const char* file_name) noexcept;

// Writes a key; a null value deletes the key, a null key deletes the
// section. All three null only flushes (nothing is cached): true.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file_name) noexcept;

}  // namespace platform
