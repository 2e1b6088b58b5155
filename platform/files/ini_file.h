// A Windows INI file on the simulated machine, read and written with the
// private-profile rules of IniDocument.
//
// The file is named by its Windows path (a bare file name lies in the Windows
// folder, as on Windows) and mapped through the machine root. Every read takes
// the file as it is on disk now. Every write is a read-modify-write under a
// lock file in the root's run/ folder, so writers in several processes never
// lose each other's updates, and the new text replaces the old through a
// temporary file and a rename, so a reader never sees half a file and a
// failed write leaves the old file whole. UTF-16 files (with a byte-order
// mark) and UTF-8 files with a mark are read and written back in their form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/files/ini_document.h"
#include "platform/machine/machine_root.h"

namespace platform {

// Error numbers that only file writing reports.
inline constexpr Win32Error kErrorWriteFault = 29;

// Files larger than this are not read as INI files (ERROR_INVALID_DATA).
inline constexpr std::uintmax_t kMaxIniFileBytes = 32u * 1024 * 1024;

// Reads a text file by its Windows path and decodes it as INI files are
// (UTF-16LE or UTF-8 with a byte-order mark, else the bytes as they are),
// with the errors IniFile::load reports.
Win32Error read_windows_text_file(std::string_view windows_path, const MachineRoot& root, std::string& utf8);

class IniFile {
 public:
  // `windows_path`: "C:\...", or a bare file name, which lies in C:\Windows.
  explicit IniFile(std::string windows_path);
  IniFile(std::string windows_path, MachineRoot root);

  const std::string& windows_path() const { return windows_path_; }

  // The file's document now. A missing file reads as empty with
  // ERROR_FILE_NOT_FOUND; a bad path, an unreadable or oversized file or a
  // UTF-16 file with broken surrogates read as empty with their error.
  IniDocument load(Win32Error* error = nullptr) const;

  // The value as GetPrivateProfileString gives it (surrounding quotes removed);
  // nullopt when the file, section, key or its "=" is missing.
  std::optional<std::string> read_string(std::string_view section, std::string_view key) const;
  // The value, or `default_value` without its trailing blanks.
  std::string get_string(std::string_view section, std::string_view key, std::string_view default_value) const;
  // GetPrivateProfileInt's number (profile_int_value).
  std::uint32_t get_int(std::string_view section, std::string_view key, std::int32_t default_value) const;
  std::vector<std::string> section_names() const;
  std::vector<std::string> key_names(std::string_view section) const;
  std::vector<std::string> section_lines(std::string_view section) const;

  // Writes a key (creating the file and section when missing; the folder must
  // exist). ERROR_INVALID_PARAMETER for a name or value that cannot be
  // written without breaking the file (CR, LF, NUL, "=" in a key, "]" in a
  // section name, empty names).
  Win32Error write_string(std::string_view section, std::string_view key, std::string_view value);
  // Deleting what is not there succeeds and does not create the file.
  Win32Error delete_key(std::string_view section, std::string_view key);
  Win32Error delete_section(std::string_view section);

  // One locked read-modify-write. `edit` returns whether it changed the
  // document; the file is only rewritten when it did.
  Win32Error update(const std::function<bool(IniDocument&)>& edit);

 private:
  std::string windows_path_;
  MachineRoot root_;
};

}  // namespace platform
