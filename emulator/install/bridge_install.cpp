// Placing the bridge library and its host program into a machine root.
#include "emulator/install/bridge_install.h"

#include <unistd.h>

#include <string>

#include "platform/files/known_folders.h"

namespace emulator {

namespace fs = std::filesystem;

namespace {

// Copies beside the target, then renames over it: a running process keeps
// the old file it has mapped, new loads get the new one.
void replace_file(const fs::path& from, const fs::path& to) {
  const fs::path temp = to.string() + ".new." + std::to_string(::getpid());
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
  fs::rename(temp, to);
}

}  // namespace

fs::path system_folder(const platform::MachineRoot& root) {
  return platform::known_folder_host_path(platform::KnownFolder::System, root).value();
}

fs::path install_bridge(const platform::MachineRoot& root) {
  root.prepare();
  const fs::path folder = system_folder(root);
  fs::create_directories(folder);
  const fs::path library = folder / "NvUSBScan.dll";
  replace_file(DUNE9X_USBHOST_BUILD_PATH, folder / "dune9x-usbhost");
  replace_file(built_bridge_library(), library);
  return library;
}

fs::path built_bridge_library() { return DUNE9X_NVUSB_BRIDGE_BUILD_PATH; }
fs::path built_bridge_missing_export_library() { return DUNE9X_NVUSB_BRIDGE_MISSING_EXPORT_BUILD_PATH; }

}  // namespace emulator
