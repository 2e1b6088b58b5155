// Installing the HAL road: the scanner's installation, then the modules
// placed under their Windows names and registered the way the package's
// installer registers them.
#include "tools/main_job/hal_road_install.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/process/hal_instance_table.h"
#include "lld/util/device_class_key.h"
#include "modules/inproc_hal/inproc_coclass.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/files/path_mapping.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"
#include "tools/device_install/scanner_installation.h"
#include "tools/main_job/hal_road_record.h"

namespace mainjob {

namespace {

constexpr const char* kFriendlyName = "Kestrelon Duneskipper 9X";

// The adapter finds its scanner on the bus by the serial number its driver
// key holds; the HAL rewrites it only when the scanner arrives.
void WriteSerialNumber(const HalRoadScanner& scanner) {
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
              .create(std::string(lld::kImageClassKey) + "\\" + scanner.class_key_index, platform::kKeyAllAccess, key) !=
          platform::kErrorSuccess ||
      key.set_string("SerialNumber", scanner.serial) != platform::kErrorSuccess) {
    throw std::runtime_error("cannot write the scanner's serial number");
  }
}

}  // namespace

const std::array<HalRoadModule, 3> kHalRoadModules = {{
    {"C:\\Program Files\\Common Files\\Kestrelon\\MRVMemMgr.dll", memmgr::CLSID_RasterBlocks},
    {"C:\\Windows\\System32\\DUNE9XIP.dll", inproc_hal::CLSID_MRVHALDUNE9XInProc},
    {"C:\\Program Files\\Common Files\\Kestrelon\\MRVPrgsView.dll", progress_view::CLSID_MRVPrgsView,
     platform::kKeyWow64_32Key},  // the pipeline host's view
}};

std::string HalProgramPath(std::string_view class_key_index) {
  return "C:\\Windows\\System32\\" + HalServiceName(class_key_index) + ".exe";
}

void PlaceFile(const platform::MachineRoot& root, const std::string& built, const std::string& windows_path) {
  const platform::MappedPath mapped = platform::map_windows_path(windows_path, root);
  if (!mapped) throw std::runtime_error("cannot place " + windows_path + ": " + mapped.message());
  const std::filesystem::path target = mapped.host();
  std::filesystem::create_directories(target.parent_path());
  if (const std::error_code error = device_install::CopyReplacing(built, target)) {
    throw std::runtime_error("cannot place " + windows_path + ": " + error.message());
  }
}

void RegisterModule(const platform::MachineRoot& root, const std::string& built, const std::string& windows_path) {
  PlaceFile(root, built, windows_path);
  platform::ModuleError error;
  std::optional<platform::Library> module = platform::Library::load(windows_path, &error);
  if (!module) throw std::runtime_error("cannot load " + windows_path + ": " + error.detail);
  auto* register_server = module->function<platform::DllRegisterServerFunction>("DllRegisterServer");
  if (register_server == nullptr) throw std::runtime_error(windows_path + " has no DllRegisterServer");
  const platform::HRESULT hr = register_server();
  if (hr != platform::S_OK) {
    throw std::runtime_error("registering " + windows_path + " failed: " + platform::describe_hresult(hr));
  }
}

std::string HalClassIdText() { return platform::to_string(hal::HalInstanceTable[0].clsid); }

std::string HalServiceName(std::string_view class_key_index) {
  return "DUNE9XHK_" + std::string(class_key_index) + "_0";
}

std::string InstallHalRoad(const platform::MachineRoot& root, const HalRoadFiles& files, const HalRoadScanner& scanner) {
  device_install::ScannerInstallation installation;
  installation.symbolic_name = scanner.symbolic_name;
  installation.class_key_index = scanner.class_key_index;
  installation.instance = 0;  // the class id DUNE9XIP is told to connect to
  installation.friendly_name = kFriendlyName;
  installation.hal_program = files.hal_program;
  device_install::InstalledScanner installed;
  const platform::Win32Error error = device_install::install_scanner(root, installation, installed);
  if (error != platform::kErrorSuccess) {
    throw std::runtime_error("cannot install the scanner's HAL service: " + platform::describe_win32_error(error));
  }
  WriteSerialNumber(scanner);
  const std::array<const std::string*, 3> built = {&files.memmgr, &files.inproc, &files.progress_view};
  for (std::size_t i = 0; i < kHalRoadModules.size(); ++i) {
    RegisterModule(root, *built[i], kHalRoadModules[i].windows_path);
  }
  return installed.service_name;
}

std::string InstallHalRoadUnlessCurrent(const platform::MachineRoot& root, const HalRoadFiles& files,
                                        const HalRoadScanner& scanner) {
  // Known before anything is copied: a build that changes meanwhile leaves
  // a record of the one before, which the next job installs over.
  const std::string build = HalRoadBuild(files, scanner);
  if (HalRoadCurrent(root, build, scanner)) return HalServiceName(scanner.class_key_index);
  ForgetHalRoad();
  const std::string service = InstallHalRoad(root, files, scanner);
  // Unrecorded, the next job installs again: no reason to fail this one.
  RecordHalRoad(build + HalRoadPlaced(root, scanner));
  return service;
}

}  // namespace mainjob
