// The one-time extension of this process's Windows "Path", guarded by a marker.
#include "platform/path_setup/path_marker.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace platform {
namespace {

// The Windows "Path" travels in this host variable, apart from the host's PATH.
constexpr const char* kWindowsPathVariable = "DUNE9X_PATH";
constexpr const char* kDefaultWindowsPath = "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem";

std::mutex& PathMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string> Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

PathPrepend prepend_to_windows_path_once(const std::string& marker, const std::string& folder) {
  if (marker.empty() || marker.find('=') != std::string::npos) return PathPrepend::kFailed;
  std::lock_guard lock(PathMutex());
  if (Variable(marker)) return PathPrepend::kAlreadyMarked;
  const std::string old_path = Variable(kWindowsPathVariable).value_or(kDefaultWindowsPath);
  if (old_path.empty()) return PathPrepend::kNoPath;
  const std::string new_path = folder + ";" + old_path;
  if (::setenv(kWindowsPathVariable, new_path.c_str(), 1) != 0) return PathPrepend::kFailed;
  if (::setenv(marker.c_str(), "true", 1) != 0) {
    ::setenv(kWindowsPathVariable, old_path.c_str(), 1);
    return PathPrepend::kFailed;
  }
  return PathPrepend::kPrepended;
}

}  // namespace platform
