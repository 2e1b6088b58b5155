// The unit part that names the per-scanner semaphore.
#include "lld/device/scanner_semaphore.h"

namespace lld {

// Finds the unit part by position: "usb#vid_e7a2&pid_04dd#A123#{6bdd}" gives "A123". The search
// for "pid_" is case-sensitive, and an empty part gives nullopt.
std::optional<std::string> SemaphoreUnitPart(std::string_view devicePath) {
  std::size_t pid = devicePath.find("pid_");
  if (pid == std::string_view::npos) return std::nullopt;
  std::size_t hash = devicePath.find('#', pid);
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view rest = devicePath.substr(hash + 1);
  std::size_t end = rest.find('#');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  return std::string(rest.substr(0, end));
}

}  // namespace lld
