/*
 * Finds the module's own file from the address of a static inside it and gives its Windows path,
 * or nullopt when no file is found.
 */
#include "modules/inproc_hal/own_path.h"

#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/modules/module_loader.h"

namespace inproc_hal {

std::optional<std::string> OwnModulePath() {
  static const char anchor = 0;
  std::optional<std::filesystem::path> host = platform::host_file_containing(&anchor);
  if (!host) return std::nullopt;
  return platform::host_to_windows_path(*host, platform::MachineRoot::current());
}

}  // namespace inproc_hal
