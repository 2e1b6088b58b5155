// Installing the button road's pieces.
#include "tools/button_app/button_road_install.h"

#include <stdexcept>

#include "hal/settings_file/device_settings_file.h"
#include "platform/base/bitness.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "tools/installed_package/installed_package.h"
#include "tools/main_job/hal_road_install.h"

namespace buttonapp {

namespace {

// Builds the button road on a machine root in one pass: two files are placed, two modules
// registered, and then the imaging device, its class-key values and the PaperIn setting are
// recorded. The package check comes before all of this, so a refusal leaves the root as it was.
// The class-key index ties the later steps together, since the device node and the registry values
// are both filed under it. Failures come out as exceptions, and pieces placed before one are not
// taken back here.
constexpr const char* kHardwareModulePath = "C:\\Program Files (x86)\\Kestrelon\\Jumplink 4.0\\Hardware\\JLDUNE9X.dll";
constexpr const char* kInproc32Path = "C:\\Windows\\SysWOW64\\DUNE9XIP.dll";
constexpr const char* kMemmgr32Path = "C:\\Program Files (x86)\\Common Files\\Kestrelon\\MRVMemMgr.dll";
constexpr const char* kImagingClass = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr const char* kFriendlyName = "Kestrelon Duneskipper 9X";

// Modules a 32-bit process registers, into the 32-bit view.
class AsX86 {
 public:
  // The old bitness is read in the initializer, before the body changes the process-wide setting,
  // so the destructor can put back what the caller had.
  AsX86() : was_(platform::process_bitness()) { platform::set_process_bitness(platform::Bitness::X86); }
  ~AsX86() { platform::set_process_bitness(was_); }
  AsX86(const AsX86&) = delete;
  AsX86& operator=(const AsX86&) = delete;

 private:
  platform::Bitness was_;
};

}  // namespace

void InstallButtonRoad(const platform::MachineRoot& root, const ButtonRoadFiles& files,
                       const std::string& class_key_index, bool paper_in) {
  // The package's own module, data source, registration and device settings
  // stay as it installed them: a copy of the build's would replace them.
  if (installedpackage::PackageInstalled(root)) {
    throw RoadRefused(
        "dune9x-button-app: --install places the button road's pieces from the build, and the machine root " +
        root.directory().string() +
        " has the driver package installed: the button application leaves what the package installed as it is.\n"
        "dune9x-button-app: the package serves the button as it stands (dune9x-button-app OUTPUT_DIR --wait 0), "
        "or run --install on a machine root of its own, e.g. DUNE9X_ROOT=/tmp/button-road set up by "
        "dune9x-machine-setup --root-only\n");
  }
  mainjob::PlaceFile(root, files.data_source, kDataSourcePath);
  // 32-bit clients find the module registered under the system folder's
  // name in the 32-bit system folder.
  mainjob::PlaceFile(root, files.inproc, kInproc32Path);
  {
    // Named, so that it lives to the end of the block; an unnamed temporary would switch back
    // before the registration ran.
    const AsX86 x86;
    mainjob::RegisterModule(root, files.memmgr, kMemmgr32Path);
  }
  // Outside the block, so this runs under the caller's bitness, which main sets to X86.
  mainjob::RegisterModule(root, files.hardware_module, kHardwareModulePath);
  // Index "0000" gives the class GUID, a backslash and 0000. The node and the registry key created
  // below must share this string, or the device would point at a key without the values.
  const std::string driver_key = std::string(kImagingClass) + "\\" + class_key_index;
  platform::SeededNode node;
  node.interface_path = "\\\\?\\root#image#" + class_key_index + "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  node.driver_key = driver_key;
  node.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
  if (platform::seed_device_node(root, node) != platform::kErrorSuccess) {
    throw std::runtime_error("cannot record the scanner's imaging device");
  }
  platform::RegistryKey key;
  const std::pair<const char*, std::string> values[] = {
      {"TWAIN_DS_PATH", kDataSourcePath},
      {"INPROC_CLSID", "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}"},
      {"HAL_CLSID", mainjob::HalClassIdText()},
  };
  platform::Win32Error error = platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                                   .create(std::string(platform::kClassKeyRoot) + driver_key, platform::kKeyAllAccess, key);
  for (const auto& [name, value] : values) {
    // The first failure, of the create or of a write, skips the remaining values and is kept for
    // the one check after the loop.
    if (error == platform::kErrorSuccess) error = key.set_string(name, value);
  }
  if (error != platform::kErrorSuccess) throw std::runtime_error("cannot write the scanner's device values");
  hal::CDeviceSettingsFile settings(kFriendlyName, hal::CDeviceSettingsFile::Access::kReadWrite, root);
  if (!settings.WriteInt(hal::kPaperInKey, paper_in ? 1 : 0)) {
    throw std::runtime_error("cannot write the scanner's PaperIn setting");
  }
}

}  // namespace buttonapp
