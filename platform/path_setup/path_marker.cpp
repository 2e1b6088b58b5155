// The one-time extension of this process's Windows "Path", guarded by a marker.
#include "platform/path_setup/path_marker.h"

#include <mutex>
#include <optional>

#include "platform/process/environment.h"

namespace platform {
namespace {

// Makes the test-and-set of the marker one step for every module of the process.
std::mutex& PathMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

PathPrepend prepend_to_windows_path_once(const std::string& marker, const std::string& folder) {
  if (marker.empty() || marker.find('=') != std::string::npos) return PathPrepend::kFailed;
  std::lock_guard lock(PathMutex());
  if (get_environment_variable(marker)) return PathPrepend::kAlreadyMarked;
  const std::string old_path = get_environment_variable("Path").value_or("");
  if (old_path.empty()) return PathPrepend::kNoPath;
  if (!set_environment_variable("Path", folder + ";" + old_path)) return PathPrepend::kFailed;
  if (!set_environment_variable(marker, std::string_view("true"))) {
    set_environment_variable("Path", std::string_view(old_path));
    return PathPrepend::kFailed;
  }
  return PathPrepend::kPrepended;
}

}  // namespace platform
