// Windows paths ("C:\...") onto the machine root's drive_c/ and back.
//
// Every Windows path the package uses is resolved here: component by
// component and without regard to case (an existing entry is reused whatever
// its case; a new one keeps the case it is created with). A path that would
// leave drive_c/ (".." above C:\, a symbolic link pointing outside), another
// drive, a UNC path or a name Windows would not accept is refused with a
// Windows error number and a message that names the path.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform {

// Error numbers that only path mapping reports.
inline constexpr Win32Error kErrorInvalidDrive = 15;
inline constexpr Win32Error kErrorBadNetPath = 53;

// Thrown by MappedPath::value() when the mapping failed.
class PathMappingError : public std::runtime_error {
 public:
  PathMappingError(Win32Error error, const std::string& message) : std::runtime_error(message), error_(error) {}
  Win32Error error() const { return error_; }

 private:
  Win32Error error_;
};

// The result of mapping a Windows path: a host path, or a Win32 error with a
// message saying what was refused and why.
class [[nodiscard]] MappedPath {
 public:
  static MappedPath success(std::filesystem::path host) { return MappedPath(std::move(host), kErrorSuccess, {}); }
  static MappedPath failure(Win32Error error, std::string message) {
    return MappedPath({}, error, std::move(message));
  }

  bool ok() const { return error_ == kErrorSuccess; }
  explicit operator bool() const { return ok(); }

  // The host path; empty when the mapping failed.
  const std::filesystem::path& host() const { return host_; }
  // Throws PathMappingError when the mapping failed.
  const std::filesystem::path& value() const;

  Win32Error error() const { return error_; }
  const std::string& message() const { return message_; }

 private:
  MappedPath(std::filesystem::path host, Win32Error error, std::string message)
      : host_(std::move(host)), error_(error), message_(std::move(message)) {}

  std::filesystem::path host_;
  Win32Error error_;
  std::string message_;
};

// Maps an absolute Windows path on drive C (UTF-8; "\" or "/" separators;
// "\\?\C:\..." accepted) to a host path under root.drive_c(). Repeated
// separators and "." collapse, ".." goes up but never above C:\, trailing dots
// and blanks of a component are dropped as Windows drops them. The host path
// need not exist; existing components are matched case-insensitively.
//
// Errors: ERROR_INVALID_DRIVE (other drive letter), ERROR_BAD_NETPATH (UNC),
// ERROR_BAD_PATHNAME (relative path, or ".." above C:\), ERROR_INVALID_NAME
// (NUL, control or reserved characters, wildcards, invalid UTF-8),
// ERROR_FILENAME_EXCED_RANGE (a component over 255 bytes),
// ERROR_ACCESS_DENIED (a symbolic link leading out of drive_c/).
MappedPath map_windows_path(std::string_view windows_path, const MachineRoot& root);

// The same on this process's machine root (MachineRoot::current()).
MappedPath map_windows_path(std::string_view windows_path);

// "C:\..." for a host path at or under root.drive_c(); nullopt for a path
// outside it or a host name that has no Windows spelling (it holds "\", ":"
// or another character Windows refuses).
std::optional<std::string> host_to_windows_path(const std::filesystem::path& host, const MachineRoot& root);

// The normal Windows form of a path, without touching the disk: "C:\a\b"
// with backslashes, "." and ".." applied, a trailing separator kept when the
// input had one. Fails as map_windows_path does for malformed paths.
std::optional<std::string> normalize_windows_path(std::string_view windows_path, Win32Error* error = nullptr);

// Creates the folder a Windows path names, and its missing parents, each
// readable by owner and group and never world-writable. An existing folder is
// fine. Returns ERROR_SUCCESS or the Win32 error (mapping errors, or
// ERROR_ACCESS_DENIED / ERROR_PATH_NOT_FOUND / ERROR_ALREADY_EXISTS when a
// file is in the way).
Win32Error create_windows_directories(std::string_view windows_path, const MachineRoot& root);
Win32Error create_windows_directories(std::string_view windows_path);

// Host folder mode for folders the platform creates: owner and group only.
inline constexpr unsigned kHostDirectoryMode = 0750;

}  // namespace platform
