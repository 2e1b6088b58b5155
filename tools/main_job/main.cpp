// The main job: prepares the simulated machine and drives a scan through the
// deepest layer of the package that is built. For now it sets up the machine
// root, installs the emulated USB bridge and lists the scanners it reports.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "emulator/install/bridge_install.h"
#include "emulator/probe/exchanges.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"

namespace {

void show_tree(const std::filesystem::path& root) {
  std::printf("machine root: %s\n", root.c_str());
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it.depth() > 2) {
      it.disable_recursion_pending();
      continue;
    }
    std::printf("  %*s%s%s\n", it.depth() * 2, "", it->path().filename().c_str(), it->is_directory() ? "/" : "");
  }
}

// Lists the attached devices as the bridge entry points report them.
bool list_devices(const std::filesystem::path& bridge_library) {
  emulator::LoadedBridge bridge(bridge_library);
  if (!bridge.complete()) {
    std::fprintf(stderr, "dune9x-scan: cannot use %s: %s\n", bridge_library.c_str(),
                 bridge.loaded() ? "entry points missing" : bridge.error().c_str());
    return false;
  }
  const auto devices = emulator::probe_devices(bridge.api());
  std::printf("USB devices: %zu\n", devices.size());
  for (const auto& device : devices) {
    std::printf("  handle %d: vendor 0x%04X product 0x%04X", device.handle, device.vendor_id, device.product_id);
    if (device.answered) {
      std::printf(" serial %s (%s %s)", device.serial.empty() ? "(none)" : device.serial.c_str(), device.vendor.c_str(),
                  device.product.c_str());
    } else if (device.supported) {
      std::printf(" (does not answer)");
    }
    std::printf("\n");
  }
  return true;
}

}  // namespace

int main() {
  try {
    platform::MachineRoot root = platform::MachineRoot::current();
    root.prepare();
    platform::MachineDb db(root);  // creates machine.db
    const std::filesystem::path bridge = emulator::install_bridge(root);
    show_tree(root.directory());
    return list_devices(bridge) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dune9x-scan: %s\n", e.what());
    return 1;
  }
}
