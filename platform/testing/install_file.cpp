// Copying build outputs into a test's machine root.
#include "platform/testing/install_file.h"

#include <stdexcept>
#include <string>

#include "platform/files/path_mapping.h"

namespace platform::testing {

std::filesystem::path install_file(const MachineRoot& root, const std::filesystem::path& built,
                                   std::string_view windows_path) {
  MappedPath mapped = map_windows_path(windows_path, root);
  if (!mapped) throw std::runtime_error("install " + std::string(windows_path) + ": " + mapped.message());
  std::filesystem::create_directories(mapped.host().parent_path());
  std::filesystem::copy_file(built, mapped.host(), std::filesystem::copy_options::overwrite_existing);
  return mapped.host();
}

}  // namespace platform::testing
