// Looking for the installed package.
#include "tools/installed_package/installed_package.h"

#include <filesystem>
#include <system_error>

#include "platform/files/path_mapping.h"

namespace installedpackage {

// Maps the adapter's Windows path into the given machine root and looks for a regular file there;
// an unmappable path or a filesystem error counts as not installed.
bool PackageInstalled(const platform::MachineRoot& root) {
  const platform::MappedPath mapped = platform::map_windows_path(kInstalledAdapter, root);
  std::error_code error;
  return mapped && std::filesystem::is_regular_file(mapped.host(), error);
}

}  // namespace installedpackage
