// Installing the HAL road: files placed under their Windows names, then
// registered the way the package's installer registers them.
#include "tools/main_job/hal_road_install.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "hal/process/hal_instance_table.h"
#include "platform/com/class_registry.h"
#include "platform/files/path_mapping.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"

namespace mainjob {

namespace {

constexpr const char* kSystem = "C:\\Windows\\System32\\";
constexpr const char* kCommon = "C:\\Program Files\\Common Files\\Kestrelon\\";

// Copied beside the target and renamed over it, so a running copy keeps its file.
void Place(const platform::MachineRoot& root, const std::string& built, const std::string& windows_path) {
  const platform::MappedPath mapped = platform::map_windows_path(windows_path, root);
  if (!mapped) throw std::runtime_error("cannot place " + windows_path + ": " + mapped.message());
  const std::filesystem::path target = mapped.host();
  std::filesystem::create_directories(target.parent_path());
  const std::filesystem::path temp = target.string() + ".new";
  std::filesystem::copy_file(built, temp, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(temp, target);
}

}  // namespace

void RegisterModule(const platform::MachineRoot& root, const std::string& built, const std::string& windows_path) {
  Place(root, built, windows_path);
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

void InstallHalRoad(const platform::MachineRoot& root, const HalRoadFiles& files, std::string_view class_key_index) {
  // The program's name tells it its device key and instance.
  const std::string program = std::string(kSystem) + "DUNE9XHK_" + std::string(class_key_index) + "_0.exe";
  Place(root, files.hal_program, program);
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::ClassesRoot)
              .create("AppID\\" + platform::to_string(hal::HalInstanceTable[0].appid), platform::kKeyAllAccess, key) !=
          platform::kErrorSuccess ||
      platform::register_local_server(hal::HalInstanceTable[0].clsid, "MRVHALDUNE9X_0 Class", program) !=
          platform::kErrorSuccess) {
    throw std::runtime_error("cannot register the scanner's HAL as a local server");
  }
  RegisterModule(root, files.memmgr, std::string(kCommon) + "MRVMemMgr.dll");
  RegisterModule(root, files.inproc, std::string(kSystem) + "DUNE9XIP.dll");
  RegisterModule(root, files.progress_view, std::string(kCommon) + "MRVPrgsView.dll");
}

}  // namespace mainjob
