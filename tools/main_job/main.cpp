// The main job: prepares the simulated machine and drives a scan through the
// deepest layer of the package that is built. For now it sets up the machine
// root, installs the emulated USB bridge and lists the scanners it reports;
// with --pages DIR it loads the scanner's feeder from a folder of page images
// (PNG, PNM; "<stem>-back" is a rear) instead of synthetic sheets and lists it.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "emulator/bridge/nvemu_control.h"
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

// Loads the first device's feeder from `folder` and lists the tray.
bool load_pages(const std::filesystem::path& bridge_library, const std::filesystem::path& folder) {
  emulator::LoadedBridge bridge(bridge_library);
  auto control = reinterpret_cast<NvEmu_Control_t>(bridge.symbol("NvEmu_Control"));
  if (control == nullptr) return false;
  char reply[8192];
  for (const std::string& command : {std::string("tray 1 clear"), "load 1 " + std::filesystem::absolute(folder).string(), std::string("tray 1")}) {
    if (!control(command.c_str(), reply, sizeof reply)) {
      std::fprintf(stderr, "dune9x-scan: %s\n", reply);
      return false;
    }
  }
  std::printf("feeder (top first):\n%s", reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path pages;
  if (argc == 3 && std::string(argv[1]) == "--pages") {
    pages = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: dune9x-scan [--pages FOLDER]\n");
    return 2;
  }
  try {
    platform::MachineRoot root = platform::MachineRoot::current();
    root.prepare();
    platform::MachineDb db(root);  // creates machine.db
    const std::filesystem::path bridge = emulator::install_bridge(root);
    show_tree(root.directory());
    if (!list_devices(bridge)) return 1;
    return pages.empty() || load_pages(bridge, pages) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dune9x-scan: %s\n", e.what());
    return 1;
  }
}
