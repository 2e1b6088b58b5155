// Installed services as registry keys.
#include "platform/service/service_database.h"

#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"

namespace platform {

namespace {

// Relative to HKLM. create_service joins it to the name in one path, while open_service and
// delete_service open it first and go on from there.
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// A service is one key directly under Services, so a name with a separator, such as "a\b", would
// reach a deeper key and is refused.
bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxKeyNameChars && name.find_first_of("\\/") == std::string_view::npos;
}

// The shared lookup of the functions below. `access` is asked of the Services key too, and a
// missing key at either level comes out as "service does not exist"; other errors pass through.
Win32Error open_service(std::string_view name, RegSam access, RegistryKey& key) {
  if (!valid_name(name)) return kErrorInvalidName;
  RegistryKey services;
  Win32Error error = RegistryKey::predefined(RootKey::LocalMachine).open(kServicesKey, access, services);
  if (error == kErrorSuccess) error = services.open(name, access, key);
  // A key without a Type is a leftover, not a service.
  std::uint32_t type = 0;
  // A Type that cannot be read for whatever reason counts as missing, so the next line reports no
  // service.
  if (error == kErrorSuccess && key.get_dword("Type", type) != kErrorSuccess) error = kErrorFileNotFound;
  return error == kErrorFileNotFound ? kErrorServiceDoesNotExist : error;
}

}  // namespace

// Only "does not exist" from the lookup lets creation go on; another error, such as a refused
// access, is returned before a key is written.
Win32Error create_service(const ServiceConfig& config) {
  if (!valid_name(config.name)) return kErrorInvalidName;
  RegistryKey existing;
  Win32Error error = open_service(config.name, kKeyRead, existing);
  if (error == kErrorSuccess) return kErrorServiceExists;
  if (error != kErrorServiceDoesNotExist) return error;
  RegistryKey key;
  error = RegistryKey::predefined(RootKey::LocalMachine)
              .create(std::string(kServicesKey) + "\\" + config.name, kKeyAllAccess, key);
  if (error == kErrorSuccess) error = key.set_string("DisplayName", config.display_name);
  if (error == kErrorSuccess) error = key.set_string("ImagePath", config.binary_path, kRegExpandSz);
  // An empty account is stored as its meaning, so query_service reads back "LocalSystem" and not
  // an empty string.
  if (error == kErrorSuccess) error = key.set_string("ObjectName", config.account.empty() ? "LocalSystem" : config.account);
  if (error == kErrorSuccess) error = key.set_dword("Start", config.start);
  if (error == kErrorSuccess) error = key.set_dword("ErrorControl", config.error_control);
  if (error == kErrorSuccess && !config.dependencies.empty()) error = key.set_multi_string("DependOnService", config.dependencies);
  // Type last: until it is there the key is no service.
  if (error == kErrorSuccess) error = key.set_dword("Type", config.type);
  // The first failing write skips those after it, and what was already written is removed again.
  if (error != kErrorSuccess) key.delete_tree("");
  return error;
}

// Fills a local copy and moves it out at the end, so `config` is untouched on error. The single
// reads are not checked: a service without a DisplayName, say, is still found.
Win32Error query_service(std::string_view name, ServiceConfig& config) {
  RegistryKey key;
  Win32Error error = open_service(name, kKeyRead, key);
  if (error != kErrorSuccess) return error;
  ServiceConfig read;
  read.name = std::string(name);
  key.get_string("DisplayName", read.display_name);
  key.get_string("ImagePath", read.binary_path);
  key.get_string("ObjectName", read.account);
  key.get_dword("Type", read.type);
  key.get_dword("Start", read.start);
  key.get_dword("ErrorControl", read.error_control);
  key.get_multi_string("DependOnService", read.dependencies);
  config = std::move(read);
  return kErrorSuccess;
}

// The lookup comes first so that a name not installed is told apart from a service that does not
// run. The status in the answer is dropped.
Win32Error stop_service(std::string_view name) {
  RegistryKey key;
  Win32Error error = open_service(name, kKeyRead, key);
  if (error != kErrorSuccess) return error;
  ServiceStatus status;
  return control_service(name, kServiceControlStop, status);
}

// Removes only the registration; no stop is sent, so a running process goes on. The key is emptied
// and closed before its name is deleted through the parent key.
Win32Error delete_service(std::string_view name) {
  RegistryKey key;
  Win32Error error = open_service(name, kKeyAllAccess, key);
  if (error != kErrorSuccess) return error;
  error = key.delete_tree("");
  key.close();
  if (error != kErrorSuccess) return error;
  RegistryKey services;
  error = RegistryKey::predefined(RootKey::LocalMachine).open(kServicesKey, kKeyAllAccess, services);
  return error == kErrorSuccess ? services.delete_key(name) : error;
}

}  // namespace platform
