// The scanner's installation outside the package.
#include "tools/device_install/scanner_installation.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "platform/devices/device_tree.h"
#include "platform/files/path_mapping.h"
#include "platform/files/placed_file.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"

namespace device_install {

namespace {

using namespace platform;

// How long the copy's "-Service" run may take: 60 seconds.
constexpr std::uint32_t kRegistrationWaitMs = 60000;
constexpr const char* kSystemFolder = "C:\\Windows\\System32\\";

// The index becomes part of a registry path, a service name and a file name, so nothing but four
// ASCII digits passes: "0000" does, "12" and "00a0" don't.
bool four_digits(const std::string& text) {
  if (text.size() != 4) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Creates or opens the scanner's driver key and writes the values to it. The first error is kept:
// the remaining values are then skipped and that error is returned.
Win32Error write_driver_key(const ScannerInstallation& scanner, const std::string& hal_path) {
  RegistryKey key;
  Win32Error error = RegistryKey::predefined(RootKey::LocalMachine)
                         .create(std::string(kClassKeyRoot) + std::string(kImagingClassGuid) + "\\" + scanner.class_key_index,
                                 kKeyAllAccess, key);
  const std::pair<const char*, std::string> values[] = {
      {"SymbolicName", scanner.symbolic_name},
      {"FriendlyName", scanner.friendly_name},
      {"DeviceInstanceID", instance_id_of(scanner.symbolic_name)},
      {"HAL_MODEL", "DUNE9X"},
      {"HAL_PATH", hal_path},
      {"Vendor", "Kestrelon"},
  };
  for (const auto& [name, value] : values) {
    if (error == kErrorSuccess) error = key.set_string(name, value);
  }
  return error;
}

}  // namespace

std::error_code CopyReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return platform::place_copy_of(from, to);
}

// Goes from checks to copy, driver key, device node and finally the copy's own registration. Each
// step needs the ones before it, and the first failure ends the installation without taking back
// earlier steps.
Win32Error install_scanner(const MachineRoot& root, const ScannerInstallation& scanner, InstalledScanner& installed) {
  // Checked before anything is written. The instance has to stay a single digit, 0 to 9.
  if (instance_id_of(scanner.symbolic_name).empty() || !four_digits(scanner.class_key_index) || scanner.instance < 0 ||
      scanner.instance > 9) {
    return kErrorInvalidParameter;
  }
  // Index "0000" and instance 0 give the service DUNE9XHK_0000_0 and the program
  // C:\Windows\System32\DUNE9XHK_0000_0.exe.
  installed.service_name = "DUNE9XHK_" + scanner.class_key_index + "_" + std::to_string(scanner.instance);
  installed.hal_path = std::string(kSystemFolder) + installed.service_name + ".exe";
  Win32Error error = create_windows_directories(kSystemFolder, root);
  MappedPath copy = map_windows_path(installed.hal_path, root);
  if (error != kErrorSuccess) return error;
  if (!copy) return kErrorPathNotFound;
  // Overwriting a copy that still runs in place would be refused.
  if (CopyReplacing(scanner.hal_program, copy.host())) return kErrorAccessDenied;
  // The node names its driver key as class and index, so the key is written before the node that
  // points to it.
  error = write_driver_key(scanner, installed.hal_path);
  if (error == kErrorSuccess) error = install_device_node(root, scanner.symbolic_name,
                                                          std::string(kImagingClassGuid) + "\\" + scanner.class_key_index);
  if (error != kErrorSuccess) return error;

  SpawnOptions options;
  options.program = copy.host();
  // The process is started from the host path, but its first argument is the Windows path, the
  // same one HAL_PATH holds.
  options.arguments = {installed.hal_path, "-Service"};
  SpawnResult spawned = Process::spawn(options);
  if (!spawned.process) return spawned.error;
  if (spawned.process->wait(kRegistrationWaitMs) != WaitResult::Signaled) {
    spawned.process->terminate(kWaitTimeout);
    return kWaitTimeout;
  }
  // An exit code of 0 equals kErrorSuccess; another one goes to the caller as the error.
  return spawned.process->exit_code();
}

}  // namespace device_install
